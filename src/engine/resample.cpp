#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/bicubic_taps.h"
#include "engine/parallel.h"

namespace varnello::engine {

namespace {

// Normalised weights are stored with 22 fractional bits; sums of up to a
// few hundred taps of 8-bit samples stay well inside 32 bits.
constexpr int PRECISION_BITS = 22;
constexpr std::int32_t ROUND_HALF = 1 << (PRECISION_BITS - 1);

using Taps = AxisTaps<std::int32_t>;

// The filter's weights in fixed point.
Taps make_taps(int in_size, int out_size, double in_extent) {
  AxisTaps<double> exact = bicubic_taps(in_size, out_size, in_extent);
  Taps taps{std::move(exact.first), std::move(exact.count), std::vector<std::int32_t>(exact.weights.size()),
            exact.stride};
  for (std::size_t j = 0; j < exact.weights.size(); ++j) {
    const double v = exact.weights[j];
    // Round half away from zero.
    taps.weights[j] = static_cast<std::int32_t>(v * (1 << PRECISION_BITS) + (v < 0.0 ? -0.5 : 0.5));
  }
  return taps;
}

inline std::uint8_t clamp8(std::int32_t acc) {
  // Arithmetic shift: negative sums land below zero and clamp to 0.
  const std::int32_t v = acc >> PRECISION_BITS;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Resamples along rows: rows [row0, row0 + rows) of src into dst, whose
// width is taps.first.size(). C is the number of interleaved channels.
template <int C>
void horizontal(const Raster& src, int row0, int rows, Raster& dst, const Taps& taps) {
  const int out_w = dst.width();
  const auto cost = static_cast<std::size_t>(out_w) * static_cast<std::size_t>(taps.stride) * C;
  parallel_for(rows, cost, [&](std::ptrdiff_t r0, std::ptrdiff_t r1) {
    for (auto r = static_cast<int>(r0); r < r1; ++r) {
      const std::uint8_t* s = src.row(row0 + r);
      std::uint8_t* d = dst.row(r);
      for (int x = 0; x < out_w; ++x) {
        const std::int32_t* k = taps.weights.data() + static_cast<std::size_t>(x) * taps.stride;
        const std::uint8_t* p = s + static_cast<std::ptrdiff_t>(taps.first[x]) * C;
        const int n = taps.count[x];
        std::int32_t acc[C];
        for (int c = 0; c < C; ++c) acc[c] = ROUND_HALF;
        for (int i = 0; i < n; ++i) {
          for (int c = 0; c < C; ++c) acc[c] += p[i * C + c] * k[i];
        }
        for (int c = 0; c < C; ++c) d[x * C + c] = clamp8(acc[c]);
      }
    }
  });
}

// One output row of the pass along columns: source rows (taps.first[y] -
// row0 + i), row_bytes apart from rows, weighted into d. acc holds
// row_bytes sums.
void vertical_row(const std::uint8_t* rows, std::size_t row_bytes, int row0, const Taps& taps, int y,
                  std::int32_t* __restrict acc, std::uint8_t* __restrict d) {
  const std::int32_t* k = taps.weights.data() + static_cast<std::size_t>(y) * taps.stride;
  const int first = taps.first[static_cast<std::size_t>(y)] - row0;
  std::fill(acc, acc + row_bytes, ROUND_HALF);
  for (int i = 0; i < taps.count[static_cast<std::size_t>(y)]; ++i) {
    const std::uint8_t* __restrict s = rows + static_cast<std::size_t>(first + i) * row_bytes;
    const std::int32_t w = k[i];
    for (std::size_t x = 0; x < row_bytes; ++x) acc[x] += s[x] * w;
  }
  for (std::size_t x = 0; x < row_bytes; ++x) d[x] = clamp8(acc[x]);
}

// Resamples along columns: src row (taps.first[y] - row0 + i) feeds output
// row y. Works a whole row at a time so the inner loop runs over contiguous bytes.
void vertical(const Raster& src, int row0, Raster& dst, const Taps& taps) {
  const std::size_t row_bytes = dst.row_bytes();
  const auto cost = row_bytes * static_cast<std::size_t>(taps.stride);
  parallel_for(dst.height(), cost, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    std::vector<std::int32_t> acc(row_bytes);
    for (std::ptrdiff_t y = y0; y < y1; ++y) {
      vertical_row(src.data(), row_bytes, row0, taps, static_cast<int>(y), acc.data(), dst.row(static_cast<int>(y)));
    }
  });
}

void horizontal_any(const Raster& src, int row0, int rows, Raster& dst, const Taps& taps) {
  switch (src.channels()) {
    case 1: return horizontal<1>(src, row0, rows, dst, taps);
    case 2: return horizontal<2>(src, row0, rows, dst, taps);
    case 3: return horizontal<3>(src, row0, rows, dst, taps);
    case 4: return horizontal<4>(src, row0, rows, dst, taps);
  }
  throw std::invalid_argument("resize: unsupported channel count");
}

void check_target(const Raster& image, Size target) {
  if (image.empty()) throw std::invalid_argument("resize: empty image");
  if (target.width <= 0 || target.height <= 0) throw std::invalid_argument("resize: target size must be positive");
}

// Source index of each output index: the pixel under the sample point
// (i + 0.5) * in / out. The point advances by repeated addition of the step,
// not by one multiplication per index; the two differ where the point lands
// exactly on a pixel edge, and the additive form matches Pillow's NEAREST.
std::vector<int> nearest_indices(int in_size, int out_size) {
  const double step = static_cast<double>(in_size) / out_size;
  std::vector<int> index(out_size);
  double pos = step * 0.5;
  for (int i = 0; i < out_size; ++i) {
    index[i] = std::min(static_cast<int>(pos), in_size - 1);
    pos += step;
  }
  return index;
}

// What one axis makes of a constant line: nullopt if not constant.
std::optional<std::uint8_t> uniform_along(std::uint8_t value, int in_size, int out_size) {
  if (in_size == out_size) return value;
  const Taps taps = make_taps(in_size, out_size, in_size);
  std::optional<std::uint8_t> result;
  for (int i = 0; i < out_size; ++i) {
    const std::int32_t* k = taps.weights.data() + static_cast<std::size_t>(i) * taps.stride;
    std::int32_t acc = ROUND_HALF;
    for (int j = 0; j < taps.count[i]; ++j) acc += value * k[j];
    const std::uint8_t v = clamp8(acc);
    if (result && *result != v) return std::nullopt;
    result = v;
  }
  return result;
}

}  // namespace

std::optional<std::uint8_t> bicubic_uniform(std::uint8_t value, Size from, Size to) {
  if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) {
    throw std::invalid_argument("bicubic_uniform: sizes must be positive");
  }
  const auto across = uniform_along(value, from.width, to.width);
  if (!across) return std::nullopt;
  return uniform_along(*across, from.height, to.height);
}

Raster resize_bicubic(const Raster& image, Size target) {
  check_target(image, target);
  return resize_bicubic_extent(image, target, image.width(), image.height());
}

Raster resize_bicubic_extent(const Raster& image, Size target, double extent_w, double extent_h) {
  check_target(image, target);
  if (image.mode() == Mode::P || image.mode() == Mode::PA) {
    throw std::invalid_argument("resize_bicubic: palette indices cannot be interpolated");
  }
  if (!(extent_w > image.width() - 1 && extent_w <= image.width() && extent_h > image.height() - 1 &&
        extent_h <= image.height())) {
    throw std::invalid_argument("resize_bicubic: extent must end inside the last pixel");
  }
  const bool change_w = target.width != image.width() || extent_w != image.width();
  const bool change_h = target.height != image.height() || extent_h != image.height();
  // An axis whose size stays is not filtered at all (not even by a kernel
  // that would reduce to the identity), so a same-size resize is a copy.
  if (!change_w && !change_h) return image.clone();

  if (!change_h) {
    Raster out(image.mode(), target.width, image.height());
    horizontal_any(image, 0, image.height(), out, make_taps(image.width(), target.width, extent_w));
    return out;
  }
  const Taps ty = make_taps(image.height(), target.height, extent_h);
  Raster out(image.mode(), target.width, target.height);
  if (!change_w) {
    vertical(image, 0, out, ty);
    return out;
  }
  // Only the source rows the vertical pass reads go through the horizontal pass.
  const int row0 = ty.first.front();
  const int row_end = ty.first.back() + ty.count.back();
  Raster tmp(image.mode(), target.width, row_end - row0);
  horizontal_any(image, row0, row_end - row0, tmp, make_taps(image.width(), target.width, extent_w));
  vertical(tmp, row0, out, ty);
  return out;
}

BicubicRows::BicubicRows(const Raster& image, Size target) : mode_(image.mode()), size_(target) {
  check_target(image, target);
  if (image.mode() == Mode::P || image.mode() == Mode::PA) {
    throw std::invalid_argument("resize_bicubic: palette indices cannot be interpolated");
  }
  const bool change_w = target.width != image.width();
  const bool change_h = target.height != image.height();
  row_bytes_ = static_cast<std::size_t>(target.width) * static_cast<std::size_t>(image.channels());
  if (!change_w && !change_h) {
    rows_ = image.data();
    return;
  }
  if (!change_h) {
    across_ = Raster(image.mode(), target.width, image.height());
    horizontal_any(image, 0, image.height(), across_, make_taps(image.width(), target.width, image.width()));
    rows_ = across_.data();
    return;
  }
  taps_ = make_taps(image.height(), target.height, image.height());
  if (!change_w) {
    rows_ = image.data();
    return;
  }
  // As resize_bicubic: only the source rows the pass along columns reads.
  row0_ = taps_.first.front();
  const int row_end = taps_.first.back() + taps_.count.back();
  across_ = Raster(image.mode(), target.width, row_end - row0_);
  horizontal_any(image, row0_, row_end - row0_, across_, make_taps(image.width(), target.width, image.width()));
  rows_ = across_.data();
}

const std::uint8_t* BicubicRows::held_rows() const { return taps_.first.empty() ? rows_ : nullptr; }

void BicubicRows::rows(int y0, int y1, std::uint8_t* out) const {
  if (taps_.first.empty()) {
    std::memcpy(out, rows_ + row_bytes_ * static_cast<std::size_t>(y0), row_bytes_ * static_cast<std::size_t>(y1 - y0));
    return;
  }
  std::vector<std::int32_t> acc(row_bytes_);
  for (int y = y0; y < y1; ++y, out += row_bytes_) vertical_row(rows_, row_bytes_, row0_, taps_, y, acc.data(), out);
}

Raster resize_nearest(const Raster& image, Size target) {
  check_target(image, target);
  const int ch = image.channels();
  std::vector<int> xs = nearest_indices(image.width(), target.width);
  for (int& x : xs) x *= ch;
  const std::vector<int> ys = nearest_indices(image.height(), target.height);
  Raster out(image.mode(), target.width, target.height);
  if (image.mode() == Mode::P || image.mode() == Mode::PA) {
    std::copy(image.palette().begin(), image.palette().end(), out.palette().begin());
  }
  const int out_w = target.width;
  parallel_for(target.height, static_cast<std::size_t>(out_w), [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    for (auto y = static_cast<int>(y0); y < y1; ++y) {
      const std::uint8_t* s = image.row(ys[static_cast<std::size_t>(y)]);
      std::uint8_t* d = out.row(y);
      for (int x = 0; x < out_w; ++x) std::memcpy(d + x * ch, s + xs[x], static_cast<std::size_t>(ch));
    }
  });
  return out;
}

}  // namespace varnello::engine
