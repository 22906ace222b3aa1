// 16-bit PNG, read through libspng and written by the parallel encoder,
// for varnello-pack.
#pragma once

#include "image/format_codec.h"

namespace varnello::image {

extern const WideReader PNG16_READER;
std::vector<std::uint8_t> encode_png16(const engine::WideImage& image);
// The same file handed to `put` piece by piece as it is made.
void encode_png16_to(const engine::WideImage& image, const PieceSink& put);

}  // namespace varnello::image
