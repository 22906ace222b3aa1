// A map as the GPU encoders read it: 8-bit or 16-bit interleaved samples
// of 3 or 4 channels, without owning them.
#pragma once

#include <cstdint>

#include "engine/raster.h"
#include "engine/wide_image.h"

namespace varnello::gpu {

struct MapView {
  Size size;
  int channels = 4;
  const std::uint8_t* bytes = nullptr;   // 8-bit samples, or
  const std::uint16_t* wide = nullptr;   // 16-bit samples

  static MapView of(const Raster& r) { return {r.size(), r.channels(), r.data(), nullptr}; }
  static MapView of(const engine::WideImage& w) { return {w.size, w.channels, nullptr, w.samples.data()}; }

  // Sample c of pixel (x, y), at 16 bits.
  std::uint16_t at16(int x, int y, int c) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)) *
                              static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
    return wide ? wide[i] : engine::to_16bit(bytes[i]);
  }
};

}  // namespace varnello::gpu
