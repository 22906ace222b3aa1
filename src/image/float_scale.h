// Floating-point samples to 16 bits, one rule for every reader of them (the
// TIFF reader and the OpenEXR module): lo..hi onto 0..65535, linear, never
// gamma-converted; values outside are clamped and counted.
#pragma once

#include <cmath>
#include <cstdint>

namespace varnello::image {

struct FloatScale {
  double lo = 0.0;
  double hi = 1.0;  // above lo
};

// NaN counts as clipped, and becomes 0.
inline std::uint16_t scale_float(float v, double lo, double hi, std::uint64_t& clipped) {
  const double t = (static_cast<double>(v) - lo) / (hi - lo);
  if (!(t > 0.0)) {
    if (!(t == 0.0)) ++clipped;
    return 0;
  }
  if (t >= 1.0) {
    if (t > 1.0) ++clipped;
    return 65535;
  }
  return static_cast<std::uint16_t>(std::floor(t * 65535.0 + 0.5));
}

}  // namespace varnello::image
