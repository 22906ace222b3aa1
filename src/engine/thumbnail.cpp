// Thumbnails (declared in engine/resample.h).
#include "engine/resample.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "engine/parallel.h"

namespace varnello::engine {

namespace {

bool is_indexed(Mode m) { return m == Mode::Bilevel || m == Mode::P || m == Mode::PA; }

// The whole factor that brings `in` down to no less than twice `out`.
int factor_for(int in, int out) { return std::max(1, in / (2 * out)); }

}  // namespace

Raster box_shrink(const Raster& image, int fx, int fy) {
  if (image.empty()) throw std::invalid_argument("box_shrink: empty image");
  if (fx < 1 || fy < 1) throw std::invalid_argument("box_shrink: factors must be positive");
  if (is_indexed(image.mode())) {
    throw std::invalid_argument("box_shrink: bilevel values and palette indices cannot be averaged");
  }
  const int w = image.width();
  const int h = image.height();
  const int ow = (w + fx - 1) / fx;
  const int oh = (h + fy - 1) / fy;
  const int ch = image.channels();
  Raster out(image.mode(), ow, oh);
  const std::size_t row_bytes = image.row_bytes();
  parallel_for(oh, row_bytes * static_cast<std::size_t>(fy), [&](std::ptrdiff_t oy0, std::ptrdiff_t oy1) {
    // Column sums of one band of rows, then sums across each block.
    std::vector<std::uint32_t> column(row_bytes);
    for (std::ptrdiff_t oy = oy0; oy < oy1; ++oy) {
      const int y0 = static_cast<int>(oy) * fy;
      const int y1 = std::min(h, y0 + fy);
      std::fill(column.begin(), column.end(), 0u);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* s = image.row(y);
        for (std::size_t i = 0; i < row_bytes; ++i) column[i] += s[i];
      }
      std::uint8_t* d = out.row(static_cast<int>(oy));
      for (int ox = 0; ox < ow; ++ox) {
        const int x0 = ox * fx;
        const int x1 = std::min(w, x0 + fx);
        const auto count = static_cast<std::uint32_t>((x1 - x0) * (y1 - y0));
        for (int c = 0; c < ch; ++c) {
          std::uint32_t sum = 0;
          for (int x = x0; x < x1; ++x) sum += column[static_cast<std::size_t>(x * ch + c)];
          d[ox * ch + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
      }
    }
  });
  return out;
}

Raster make_thumbnail(const Raster& image, Size target) {
  if (image.empty()) throw std::invalid_argument("make_thumbnail: empty image");
  if (target.width <= 0 || target.height <= 0) throw std::invalid_argument("make_thumbnail: target size must be positive");
  if (is_indexed(image.mode())) return resize_nearest(image, target);
  const int fx = factor_for(image.width(), target.width);
  const int fy = factor_for(image.height(), target.height);
  if (fx == 1 && fy == 1) return resize_bicubic(image, target);
  // Edge blocks cut short stand for less than a block: the resize spans
  // exactly the source's width and height in blocks.
  return resize_bicubic_extent(box_shrink(image, fx, fy), target, static_cast<double>(image.width()) / fx,
                               static_cast<double>(image.height()) / fy);
}

}  // namespace varnello::engine
