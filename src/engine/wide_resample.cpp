/*
 * Resizes 16-bit images with two separable bicubic passes, first across the rows and then down the
 * columns. bicubic_taps gives each output position a run of source positions and their weights.
 * The first pass fills a float buffer as wide as the target and as tall as the source; the second
 * reads it, so the passes cannot be merged or swapped without changing its layout. Each pass is
 * split by output row, and values become integers only at the very end.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/bicubic_taps.h"
#include "engine/parallel.h"
#include "engine/wide_image.h"

namespace varnello::engine {

namespace {

// Bicubic weights can be negative, so sums may overshoot the sample range. Clamping comes before
// the cast, which is undefined for values that do not fit: 65535.6 floors to 65536 and becomes
// 65535.
std::uint16_t round16(double v) {
  const double r = std::floor(v + 0.5);
  return static_cast<std::uint16_t>(std::clamp(r, 0.0, 65535.0));
}

}  // namespace

WideImage resize_bicubic(const WideImage& image, Size target) {
  if (image.samples.empty() || target.width <= 0 || target.height <= 0) {
    throw std::invalid_argument("resize: empty image or target");
  }
  // A same-size resize is an exact copy. If only one axis changes, both passes still run.
  if (target == image.size) return image;
  const int c = image.channels;
  const AxisTaps<double> tx = bicubic_taps(image.size.width, target.width, image.size.width);
  const AxisTaps<double> ty = bicubic_taps(image.size.height, target.height, image.size.height);
  // Across first, into floats: the vertical pass rounds once.
  const std::size_t mid_row = static_cast<std::size_t>(target.width) * c;
  std::vector<float> mid(mid_row * static_cast<std::size_t>(image.size.height));
  const std::size_t cost_x = mid_row * static_cast<std::size_t>(tx.stride);
  parallel_for(image.size.height, cost_x, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    for (auto y = static_cast<int>(y0); y < y1; ++y) {
      const std::uint16_t* s = image.row(y);
      float* d = mid.data() + mid_row * static_cast<std::size_t>(y);
      for (int x = 0; x < target.width; ++x) {
        const double* w = tx.weights.data() + static_cast<std::size_t>(x) * tx.stride;
        for (int ch = 0; ch < c; ++ch) {
          double acc = 0.0;
          // Samples are interleaved, so neighbouring taps of one channel lie c samples apart.
          for (int k = 0; k < tx.count[x]; ++k) acc += w[k] * s[(tx.first[x] + k) * c + ch];
          d[x * c + ch] = static_cast<float>(acc);
        }
      }
    }
  });
  WideImage out(target, c);
  const std::size_t cost_y = mid_row * static_cast<std::size_t>(ty.stride);
  parallel_for(target.height, cost_y, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    std::vector<double> acc(mid_row);
    for (std::ptrdiff_t y = y0; y < y1; ++y) {
      const double* w = ty.weights.data() + static_cast<std::size_t>(y) * ty.stride;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int k = 0; k < ty.count[static_cast<std::size_t>(y)]; ++k) {
        const float* s = mid.data() + mid_row * static_cast<std::size_t>(ty.first[static_cast<std::size_t>(y)] + k);
        for (std::size_t x = 0; x < mid_row; ++x) acc[x] += w[k] * s[x];
      }
      std::uint16_t* d = out.row(static_cast<int>(y));
      for (std::size_t x = 0; x < mid_row; ++x) d[x] = round16(acc[x]);
    }
  });
  return out;
}

}  // namespace varnello::engine
