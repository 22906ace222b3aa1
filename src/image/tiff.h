// TIFF of 1 to 16 bits a sample, read through libtiff; written as
// uncompressed strips.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "image/format_codec.h"

namespace varnello::image::detail {

extern const FormatCodec TIFF_CODEC;

// Refuses a file of `file_size` bytes whose strips or tiles cannot hold the
// rows its header claims at their compression's best ratio. Called before
// any pixel buffer exists, by every TIFF reader.
void check_data_can_hold(TIFF* t, std::uint64_t file_size);

// Interleaved samples of `bits` bits (8 or 16) in host order, `channels`
// 3 (RGB) or 4 (RGB and unassociated alpha), to a file of uncompressed strips.
std::vector<std::uint8_t> encode_tiff_strips(const void* pixels, Size size, int channels, int bits,
                                             std::uint64_t max_buffer);

}  // namespace varnello::image::detail
