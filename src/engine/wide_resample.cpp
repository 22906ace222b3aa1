#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/parallel.h"
#include "engine/wide_image.h"

namespace varnello::engine {

namespace {

double cubic(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// For output index i, count[i] normalised weights from input index first[i].
struct Taps {
  std::vector<int> first, count;
  std::vector<double> weights;
  int stride = 0;
};

Taps make_taps(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  // Shrinking widens the kernel so that every input sample contributes.
  const double filter_scale = std::max(scale, 1.0);
  const double support = 2.0 * filter_scale;
  Taps t;
  t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(static_cast<std::size_t>(out_size) * t.stride, 0.0);
  for (int i = 0; i < out_size; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(centre + support + 0.5), in_size);
    const int n = std::min(hi - lo, t.stride);
    double* w = t.weights.data() + static_cast<std::size_t>(i) * t.stride;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += w[k] = cubic((lo + k - centre + 0.5) / filter_scale);
    if (sum != 0.0) {
      for (int k = 0; k < n; ++k) w[k] /= sum;
    }
    t.first[i] = lo;
    t.count[i] = n;
  }
  return t;
}

std::uint16_t round16(double v) {
  const double r = std::floor(v + 0.5);
  return static_cast<std::uint16_t>(std::clamp(r, 0.0, 65535.0));
}

}  // namespace

WideImage resize_bicubic(const WideImage& image, Size target) {
  if (image.samples.empty() || target.width <= 0 || target.height <= 0) {
    throw std::invalid_argument("resize: empty image or target");
  }
  if (target == image.size) return image;
  const int c = image.channels;
  const Taps tx = make_taps(image.size.width, target.width);
  const Taps ty = make_taps(image.size.height, target.height);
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
