// JPEG written through the TurboJPEG API of libjpeg-turbo.
#pragma once

#include "image/codec.h"

namespace varnello::image::detail {

std::vector<std::uint8_t> encode_jpeg(const Raster& image);

}  // namespace varnello::image::detail
