// Resizing with the bicubic (Catmull-Rom, a = -0.5) and nearest-neighbour
// filters, and thumbnails.
#pragma once

#include <cstdint>
#include <optional>

#include <vector>

#include "engine/bicubic_taps.h"
#include "engine/raster.h"
#include "engine/row_sink.h"

namespace varnello::engine {

// Every channel filtered on its own; the support widens with the scale
// factor when shrinking. Alpha is filtered like any other channel, not
// premultiplied: good enough for thumbnails, but where alpha varies an
// "LA"/"RGBA" result differs from Pillow's, which premultiplies.
// Not for "P"/"PA" (indices do not interpolate).
Raster resize_bicubic(const Raster& image, Size target);

// As resize_bicubic, for an image whose content ends extent_w by extent_h
// pixels from its top left corner, inside its last column and row: the
// output spans the extent, so a last pixel that stands for less than a full
// one does not stretch the rest.
Raster resize_bicubic_extent(const Raster& image, Size target, double extent_w, double extent_h);

// resize_bicubic(image, target) with the result's rows made when asked
// for, so the result is never held whole: the pass along rows is done here
// at once (over the source rows the result reads), the pass along columns
// row by row in rows(). The same bytes as resize_bicubic. When the height
// stays, the result is made here whole; when the width stays, or neither
// changes, the source's pixels are read in place, so they must outlive
// this (they may be moved, not freed).
class BicubicRows {
 public:
  BicubicRows(const Raster& image, Size target);
  Mode mode() const { return mode_; }
  Size size() const { return size_; }
  // Rows [y0, y1) into out, one after another. Any thread, any number at once.
  void rows(int y0, int y1, std::uint8_t* out) const;
  // The result's pixels, when they are held whole (then rows() copies them).
  const std::uint8_t* held_rows() const;

 private:
  Mode mode_;
  Size size_;
  std::size_t row_bytes_ = 0;
  Raster across_;                      // the pass along rows, when made
  const std::uint8_t* rows_ = nullptr;  // what rows() reads: across_'s or the source's
  int row0_ = 0;                        // the source row rows_ starts at
  AxisTaps<std::int32_t> taps_;         // along columns; none when the height stays
};

// The value of every pixel when a uniform image of `value` is resized with
// resize_bicubic from `from` to `to`, or nullopt when the result would not be
// uniform. Lets a blank plane be made at its final size without filtering.
std::optional<std::uint8_t> bicubic_uniform(std::uint8_t value, Size from, Size to);

// Any model; a palette image keeps its palette.
Raster resize_nearest(const Raster& image, Size target);

// The image scaled to exactly `target` (aspect ratio not kept), in its own
// colour model, for previews. "1", "P" and "PA" images are sampled
// nearest-neighbour. Others are first averaged over whole blocks of pixels
// down to no less than twice the target, then resized bicubically, so a huge
// image costs one pass over its pixels; the result is close to, not equal
// to, a direct bicubic resize. Images under twice the target are resized directly.
Raster make_thumbnail(const Raster& image, Size target);

// make_thumbnail's averaging done on the rows as a decoder hands them over,
// while each is in cache, so the image is not read a second time.
class ThumbnailRows : public RowSink {
 public:
  explicit ThumbnailRows(Size target);
  void start(Mode mode, Size size) override;
  void row(int y, const std::uint8_t* pixels) override;
  // make_thumbnail(image, target), made from the rows when all of them came.
  Raster finish(const Raster& image) const;
  // Whether every row came, in order, and finish() will not read the image.
  bool has_all_rows() const { return active_ && next_row_ == size_.height; }

 private:
  Size target_;
  Mode mode_ = Mode::L;
  Size size_;
  int fx_ = 1;
  int fy_ = 1;
  int next_row_ = 0;
  bool active_ = false;
  std::vector<std::uint32_t> column_;
  Raster shrunk_;
};

// Averages blocks of fx by fy pixels, rounding to nearest; blocks cut by the
// right and bottom edges average the pixels they have. Not for "1", "P", "PA".
Raster box_shrink(const Raster& image, int fx, int fy);

}  // namespace varnello::engine
