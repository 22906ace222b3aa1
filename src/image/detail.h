// Helpers shared by the format readers and writers: errors, size checks,
// byte order, packed samples. Not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/codec.h"

namespace varnello::image::detail {

// Throws ImageError unless width x height is a usable, allowed image size.
// Called with the header's values before any pixel buffer exists.
void check_size(std::uint64_t width, std::uint64_t height, const char* format);

[[noreturn]] void fail(const std::string& what);
[[noreturn]] void unsupported(const std::string& what);

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void put_le16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Expands rows of packed 1-, 2- or 4-bit samples, stored in the raster's own
// buffer at `packed_stride` bytes per row, to one byte per sample, in place.
// Works from the end backwards so that no packed byte is overwritten before
// it is read. `lut` maps each sample value to the stored byte.
void unpack_in_place(Raster& image, int bits, std::size_t packed_stride, const std::uint8_t* lut);

// One packed row to bytes, through `lut`.
void unpack_row(const std::uint8_t* in, std::uint8_t* out, int count, int bits, const std::uint8_t* lut);

// Sample value scaled from `bits` bits to 8: 0 stays 0, the maximum is 255.
std::uint8_t scale_to_8(std::uint32_t value, int bits);

// A fresh buffer's page faults cost a decoder that runs on one core (an
// inflate, libjpeg) a fifth of its time: this maps the pages first, on all
// the workers. The contents are not touched, and where the kernel cannot do
// it, or the engine's pool is not this thread's to use, the decoder takes
// the faults as before.
void map_pages(std::uint8_t* data, std::size_t size);

}  // namespace varnello::image::detail
