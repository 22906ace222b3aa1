// A 4x4 block of RGBA pixels, row by row, as the block encoders take it.
#pragma once

#include <array>
#include <cstdint>

namespace varnello::gpu {

using Pixel = std::array<std::uint8_t, 4>;
using Block = std::array<Pixel, 16>;

// Encoded blocks: 8 bytes for BC1 and BC4, 16 for the others.
void encode_bc1(const Block& block, std::uint8_t* out);
// The colour part of BC3: always four colours, as BC3 decoders read it.
void encode_bc1_four_colours(const Block& block, std::uint8_t* out);
void encode_bc3(const Block& block, std::uint8_t* out);
// One channel's 16 values.
void encode_bc4(const std::array<std::uint8_t, 16>& values, std::uint8_t* out);
void encode_bc4_channel(const Block& block, int channel, std::uint8_t* out);
void encode_bc5(const Block& block, std::uint8_t* out);
// opaque: alpha is 255 throughout and need not be searched.
void encode_bc7(const Block& block, bool opaque, std::uint8_t* out);

}  // namespace varnello::gpu
