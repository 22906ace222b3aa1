/*
 * Halves a map's size down to 1x1 and resamples one level into the next. The filter is separable:
 * for each output row, every source row under the vertical taps is filtered across and added with
 * its vertical weight, in doubles, so rounding happens once, at the end. Normal maps carry a third
 * sum, Z rebuilt from X and Y, which sets the length to divide by. Bands of output rows run in
 * parallel with their own scratch buffers and write separate rows of the result.
 */
#include "gpu/mip_chain.h"

#include <algorithm>
#include <cmath>

#include "engine/bicubic_taps.h"
#include "engine/parallel.h"

namespace varnello::gpu {

std::vector<Size> mip_sizes(Size top) {
  std::vector<Size> sizes{top};
  // An axis that reaches 1 stays there while the other goes on halving: 5x2 gives 5x2, 2x1, 1x1.
  while (sizes.back().width > 1 || sizes.back().height > 1) {
    const Size s = sizes.back();
    sizes.push_back({std::max(1, s.width / 2), std::max(1, s.height / 2)});
  }
  return sizes;
}

namespace {

inline double signed_unit(std::uint16_t v) { return v / 32767.5 - 1.0; }

}  // namespace

engine::WideImage next_mip(const MapView& level, const std::optional<std::array<int, 2>>& normal_xy) {
  const Size in = level.size;
  // Must halve exactly as mip_sizes does, or the levels stop matching the listed sizes.
  const Size out{std::max(1, in.width / 2), std::max(1, in.height / 2)};
  const int c = level.channels;
  const engine::AxisTaps<double> tx = engine::bicubic_taps(in.width, out.width, in.width);
  const engine::AxisTaps<double> ty = engine::bicubic_taps(in.height, out.height, in.height);
  engine::WideImage result(out, c);
  const std::size_t row = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(c);
  const std::size_t cost = row * static_cast<std::size_t>(tx.stride * ty.stride);
  engine::parallel_for(out.height, cost, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    std::vector<double> across(row), acc(row);
    // The normals' Z, filtered beside them.
    std::vector<double> z_across(normal_xy ? static_cast<std::size_t>(out.width) : 0), z_acc(z_across.size());
    for (std::ptrdiff_t y = y0; y < y1; ++y) {
      const auto yi = static_cast<std::size_t>(y);
      std::fill(acc.begin(), acc.end(), 0.0);
      std::fill(z_acc.begin(), z_acc.end(), 0.0);
      for (int k = 0; k < ty.count[yi]; ++k) {
        const int sy = ty.first[yi] + k;
        const double wy = ty.weights[yi * static_cast<std::size_t>(ty.stride) + static_cast<std::size_t>(k)];
        for (int x = 0; x < out.width; ++x) {
          const double* w = tx.weights.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(tx.stride);
          for (int ch = 0; ch < c; ++ch) {
            double s = 0;
            for (int j = 0; j < tx.count[static_cast<std::size_t>(x)]; ++j) s += w[j] * level.at16(tx.first[static_cast<std::size_t>(x)] + j, sy, ch);
            across[static_cast<std::size_t>(x * c + ch)] = s;
          }
        }
        for (std::size_t i = 0; i < row; ++i) acc[i] += wy * across[i];
        if (normal_xy) {
          for (int x = 0; x < out.width; ++x) {
            const double* w = tx.weights.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(tx.stride);
            double s = 0;
            for (int j = 0; j < tx.count[static_cast<std::size_t>(x)]; ++j) {
              const int sx = tx.first[static_cast<std::size_t>(x)] + j;
              const double nx = signed_unit(level.at16(sx, sy, (*normal_xy)[0]));
              const double ny = signed_unit(level.at16(sx, sy, (*normal_xy)[1]));
              // Rounded X and Y can be slightly longer than 1; without the clamp the root would be
              // NaN and spread through the sums.
              s += w[j] * std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
            }
            z_acc[static_cast<std::size_t>(x)] += wy * s;
          }
        }
      }
      if (normal_xy) {
        for (int x = 0; x < out.width; ++x) {
          double& nx = acc[static_cast<std::size_t>(x * c + (*normal_xy)[0])];
          double& ny = acc[static_cast<std::size_t>(x * c + (*normal_xy)[1])];
          const double fx = nx / 32767.5 - 1.0, fy = ny / 32767.5 - 1.0, fz = std::max(0.0, z_acc[static_cast<std::size_t>(x)]);
          const double length = std::sqrt(fx * fx + fy * fy + fz * fz);
          // Opposing normals can cancel to nearly nothing; the filtered X and Y are then kept
          // instead of dividing by zero.
          if (length <= 1e-9) continue;
          // For example, a filtered (0.3, 0, 0.4) has length 0.5, so X becomes 0.6, stored as
          // 52428.
          nx = (fx / length + 1.0) * 32767.5;
          ny = (fy / length + 1.0) * 32767.5;
        }
      }
      std::uint16_t* d = result.row(static_cast<int>(y));
      // Catmull-Rom has negative weights, so sums can overshoot the range; they are clamped before
      // the cast, which is undefined for values that do not fit.
      for (std::size_t i = 0; i < row; ++i) d[i] = static_cast<std::uint16_t>(std::clamp(std::floor(acc[i] + 0.5), 0.0, 65535.0));
    }
  });
  return result;
}

}  // namespace varnello::gpu
