// PNG, read by our own chunk reader and written by the parallel encoder
// (png_encoder.h).
#pragma once

#include "image/format_codec.h"

namespace varnello::image::detail {

extern const FormatCodec PNG_CODEC;

}  // namespace varnello::image::detail
