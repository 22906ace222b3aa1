// Thumbnails (declared in engine/resample.h).
#include "engine/resample.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "engine/parallel.h"

namespace varnello::engine {

namespace {

// Models whose stored values are bits or palette indices. make_thumbnail samples them
// nearest-neighbour, box_shrink refuses them and ThumbnailRows stays inactive, so the three must
// keep using this same test.
bool is_indexed(Mode m) { return m == Mode::Bilevel || m == Mode::P || m == Mode::PA; }

// The whole factor that brings `in` down to no less than twice `out`.
int factor_for(int in, int out) { return std::max(1, in / (2 * out)); }

// One output row of box_shrink from the column sums of its band of `rows` rows.
void shrink_band(const std::uint32_t* column, std::uint8_t* d, int w, int ch, int fx, int rows) {
  // Rounds up so that a cut block at the right edge gets its own pixel: w = 10 with fx = 4 gives 3
  // blocks, of 4, 4 and 2 columns.
  const int ow = (w + fx - 1) / fx;
  for (int ox = 0; ox < ow; ++ox) {
    const int x0 = ox * fx;
    const int x1 = std::min(w, x0 + fx);
    // Counts the pixels really in the block, so a cut block is not darkened by columns or rows it
    // lacks.
    const auto count = static_cast<std::uint32_t>((x1 - x0) * rows);
    for (int c = 0; c < ch; ++c) {
      std::uint32_t sum = 0;
      for (int x = x0; x < x1; ++x) sum += column[static_cast<std::size_t>(x * ch + c)];
      // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
      d[ox * ch + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
    }
  }
}

// Second step for both thumbnail paths. A source 1001 wide with fx = 4 has 251 blocks, the last
// one column wide, and an extent of 250.25; because block counts round up, the extent ends inside
// the last pixel as resize_bicubic_extent demands.
Raster shrunk_to(const Raster& shrunk, Size source, int fx, int fy, Size target) {
  // Edge blocks cut short stand for less than a block: the resize spans
  // exactly the source's width and height in blocks.
  return resize_bicubic_extent(shrunk, target, static_cast<double>(source.width) / fx,
                               static_cast<double>(source.height) / fy);
}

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
  // Each output row depends on its own band of source rows only, so tasks share nothing but the
  // input and write separate rows.
  parallel_for(oh, row_bytes * static_cast<std::size_t>(fy), [&](std::ptrdiff_t oy0, std::ptrdiff_t oy1) {
    // Column sums of one band of rows, then sums across each block.
    std::vector<std::uint32_t> column(row_bytes);
    for (std::ptrdiff_t oy = oy0; oy < oy1; ++oy) {
      const int y0 = static_cast<int>(oy) * fy;
      const int y1 = std::min(h, y0 + fy);
      // The buffer serves every band of this task, so the previous band's sums must go first.
      std::fill(column.begin(), column.end(), 0u);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* s = image.row(y);
        for (std::size_t i = 0; i < row_bytes; ++i) column[i] += s[i];
      }
      shrink_band(column.data(), out.row(static_cast<int>(oy)), w, ch, fx, y1 - y0);
    }
  });
  return out;
}

Raster make_thumbnail(const Raster& image, Size target) {
  if (image.empty()) throw std::invalid_argument("make_thumbnail: empty image");
  if (target.width <= 0 || target.height <= 0) throw std::invalid_argument("make_thumbnail: target size must be positive");
  if (is_indexed(image.mode())) return resize_nearest(image, target);
  // 4000 to 300 gives 4000 / 600 = 6 and 667 blocks, still over twice the target. The factor stays
  // 1 until an axis is at least four times its target: 1199 / 600 is 1.
  const int fx = factor_for(image.width(), target.width);
  const int fy = factor_for(image.height(), target.height);
  if (fx == 1 && fy == 1) return resize_bicubic(image, target);
  return shrunk_to(box_shrink(image, fx, fy), image.size(), fx, fy, target);
}

ThumbnailRows::ThumbnailRows(Size target) : target_(target) {
  // factor_for divides by twice these values, so zero must be stopped before start() runs.
  if (target.width <= 0 || target.height <= 0) throw std::invalid_argument("ThumbnailRows: target size must be positive");
}

// Resets the progress of an earlier image, so one object can take several in turn.
void ThumbnailRows::start(Mode mode, Size size) {
  mode_ = mode;
  size_ = size;
  fx_ = factor_for(size.width, target_.width);
  fy_ = factor_for(size.height, target_.height);
  next_row_ = 0;
  // Only where make_thumbnail would average blocks.
  active_ = !is_indexed(mode) && (fx_ > 1 || fy_ > 1) && size.width > 0 && size.height > 0;
  if (!active_) return;
  column_.assign(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels_of(mode)), 0u);
  shrunk_ = Raster(mode, (size.width + fx_ - 1) / fx_, (size.height + fy_ - 1) / fy_);
}

// Adds the row to the running column sums and turns them into an output row when a band is
// complete.
void ThumbnailRows::row(int y, const std::uint8_t* pixels) {
  if (!active_) return;
  if (y != next_row_) {
    active_ = false;  // out of order: finish() falls back to the whole image
    return;
  }
  std::uint32_t* __restrict column = column_.data();
  const std::size_t n = column_.size();
  for (std::size_t i = 0; i < n; ++i) column[i] += pixels[i];
  ++next_row_;
  // With 10 rows and fy_ = 4, bands close after rows 3, 7 and 9; the last has 10 - 2 * 4 = 2 rows.
  if (next_row_ % fy_ == 0 || next_row_ == size_.height) {
    const int band = y / fy_;
    shrink_band(column, shrunk_.row(band), size_.width, channels_of(mode_), fx_, next_row_ - band * fy_);
    std::fill(column_.begin(), column_.end(), 0u);
  }
}

// The prepared blocks are used only if the image has the size and model announced to start(). In
// any other case, including a start() that never came, the thumbnail is made from the image
// itself.
Raster ThumbnailRows::finish(const Raster& image) const {
  if (has_all_rows() && image.size() == size_ && image.mode() == mode_) {
    return shrunk_to(shrunk_, size_, fx_, fy_, target_);
  }
  return make_thumbnail(image, target_);
}

}  // namespace varnello::engine
