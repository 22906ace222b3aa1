// Images with 16-bit samples, for the maps that need more than 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/raster.h"

namespace varnello::engine {

// Interleaved 16-bit samples, rows top to bottom, no padding. One channel
// is gray, two gray and alpha, three RGB, four RGBA.
struct WideImage {
  Size size;
  int channels = 1;
  std::vector<std::uint16_t> samples;

  WideImage() = default;
  WideImage(Size s, int c) : size(s), channels(c), samples(count(s, c)) {}

  std::size_t row_samples() const { return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels); }
  std::uint16_t* row(int y) { return samples.data() + row_samples() * static_cast<std::size_t>(y); }
  const std::uint16_t* row(int y) const { return samples.data() + row_samples() * static_cast<std::size_t>(y); }

  static std::size_t count(Size s, int c) {
    return static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * static_cast<std::size_t>(c);
  }
};

// 16 to 8 bits, rounding to nearest.
constexpr std::uint8_t to_8bit(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }
// 8 to 16 bits: 0 stays 0, 255 becomes 65535.
constexpr std::uint16_t to_16bit(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257u); }

// Bicubic (Catmull-Rom) resize of every channel, with the same kernel and
// support as resize_bicubic but in floating point, rounded once at the end.
WideImage resize_bicubic(const WideImage& image, Size target);

}  // namespace varnello::engine
