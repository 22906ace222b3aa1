/*
 * Computes, for each output pixel, which input pixels contribute and with what weight, leaving the
 * filtering itself to the caller.
 */
#include "engine/bicubic_taps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace varnello::engine {

namespace {

double cubic(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

}  // namespace

AxisTaps<double> bicubic_taps(int in_size, int out_size, double in_extent) {
  const double scale = in_extent / out_size;
  // Enlarging keeps the kernel at its natural width; only shrinking stretches it.
  const double filter_scale = std::max(scale, 1.0);
  const double support = 2.0 * filter_scale;
  AxisTaps<double> taps;
  // Room for the widest window: shrinking 4 pixels to 2 gives scale 2, support 4 and stride 9.
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<std::size_t>(out_size) * taps.stride, 0.0);
  for (int i = 0; i < out_size; ++i) {
    const double centre = (i + 0.5) * scale;
    // The window is clipped to the image: in that example output 0 has centre 1.0, lo 0 and hi 4.
    const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(centre + support + 0.5), in_size);
    const int n = std::min(hi - lo, taps.stride);
    double* w = taps.weights.data() + static_cast<std::size_t>(i) * taps.stride;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += w[k] = cubic((lo + k - centre + 0.5) / filter_scale);
    // Dividing by the sum makes up for weights clipped off at the borders.
    if (sum != 0.0) {
      for (int k = 0; k < n; ++k) w[k] /= sum;
    }
    taps.first[i] = lo;
    taps.count[i] = n;
  }
  return taps;
}

}  // namespace varnello::engine
