// TIFF of 1 to 16 bits a sample, read through libtiff; written as
// uncompressed strips.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/codec.h"

namespace varnello::image::detail {

bool is_tiff(std::span<const std::uint8_t> b);
ImageInfo probe_tiff(std::span<const std::uint8_t> b);
Raster decode_tiff(std::span<const std::uint8_t> b);
std::vector<std::uint8_t> encode_tiff(const Raster& image);

// Interleaved samples of `bits` bits (8 or 16) in host order, `channels`
// 3 (RGB) or 4 (RGB and unassociated alpha), to a file of uncompressed strips.
std::vector<std::uint8_t> encode_tiff_strips(const void* pixels, Size size, int channels, int bits,
                                             std::uint64_t max_buffer);

}  // namespace varnello::image::detail
