// 16-bit PNG, read through libspng and written by the parallel encoder,
// for varnello-pack.
#pragma once

#include "image/format_codec.h"

namespace varnello::image {

extern const WideReader PNG16_READER;
std::vector<std::uint8_t> encode_png16(const engine::WideImage& image);

}  // namespace varnello::image
