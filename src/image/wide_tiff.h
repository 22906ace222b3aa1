// TIFF with 16-bit or float samples in, and maps with alpha or 16-bit
// samples out, for varnello-pack.
#pragma once

#include "image/format_codec.h"

namespace varnello::image {

extern const WideReader TIFF_WIDE_READER;
std::vector<std::uint8_t> encode_tiff16(const engine::WideImage& image);
// "RGBA", 8 bits a sample.
std::vector<std::uint8_t> encode_tiff_rgba(const Raster& image);

}  // namespace varnello::image
