/*
 * These helpers give the format readers one way to report errors, one size limit and one treatment
 * of packed samples. The two unpackers take the leftmost sample from the high bits of each byte
 * and pass it through a caller's table, which needs an entry for each possible sample value. One
 * writes to a separate buffer, the other expands a raster inside its own storage.
 */
#include "image/detail.h"

#include <algorithm>
#include <climits>
#include <string>

namespace varnello::image::detail {

void fail(const std::string& what) { throw ImageError(what); }
void unsupported(const std::string& what) { throw UnsupportedModeError(what); }

void check_size(std::uint64_t width, std::uint64_t height, const char* format) {
  if (width == 0 || height == 0) {
    fail(std::string(format) + " header gives an empty image (" + std::to_string(width) + " x " +
         std::to_string(height) + ")");
  }
  // Dividing the limit avoids a product that could overflow, and zero heights are already refused.
  // 65536 x 8192 just fits; 65536 x 8193 is refused.
  if (width > INT_MAX || height > INT_MAX || width > MAX_IMAGE_PIXELS / height) {
    fail(std::string(format) + " image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is larger than the limit of " + std::to_string(MAX_IMAGE_PIXELS) + " pixels");
  }
}

// Adding half the maximum rounds to nearest: 3 in 5 bits gives (765 + 15) / 31 = 25. `bits` must
// be at least 1, or the divisor is zero.
std::uint8_t scale_to_8(std::uint32_t value, int bits) {
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  return static_cast<std::uint8_t>((value * std::uint64_t{255} + max / 2) / max);
}

void unpack_row(const std::uint8_t* in, std::uint8_t* out, int count, int bits, const std::uint8_t* lut) {
  const int per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (int x = 0; x < count; ++x) {
    const int shift = 8 - bits * (x % per_byte + 1);
    out[x] = lut[(in[x / per_byte] >> shift) & mask];
  }
}

void unpack_in_place(Raster& image, int bits, std::size_t packed_stride, const std::uint8_t* lut) {
  const int width = image.width();
  const int per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  std::uint8_t* base = image.data();
  for (int y = image.height() - 1; y >= 0; --y) {
    const std::uint8_t* in = base + packed_stride * static_cast<std::size_t>(y);
    std::uint8_t* out = image.row(y);
    // Whole packed bytes, last first; each byte is read before the writes
    // of its own pixels can reach it.
    for (int first = (width - 1) / per_byte * per_byte; first >= 0; first -= per_byte) {
      const unsigned byte = in[first / per_byte];
      // The last byte of a row may be partly used: 10 two-bit samples leave only pixels 8 and 9 in
      // byte 2.
      const int last = std::min(width, first + per_byte) - 1;
      for (int x = last; x >= first; --x) {
        const int shift = 8 - bits * (x - first + 1);
        out[x] = lut[(byte >> shift) & mask];
      }
    }
  }
}

}  // namespace varnello::image::detail
