// A packed 8-bit map whose rows are interleaved from its planes when they
// are asked for: written band by band, the map itself is never held, and
// each row is merged (and its planes resized along columns) right before
// it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/raster.h"
#include "engine/resample.h"
#include "engine/row_source.h"

namespace varnello::engine {

// One channel of the map, at the map's size.
class PlaneRows {
 public:
  // An "L" plane read in place; it must outlive this.
  static PlaneRows borrowed(const Raster& plane);
  // An "L" plane kept here.
  static PlaneRows owned(Raster&& plane);
  // Every pixel `value`.
  static PlaneRows uniform(std::uint8_t value, Size size);
  // One channel of an "RGB" or "RGBA" image read in place, picked out as
  // its rows are asked for; the image must outlive this.
  static PlaneRows channel(const Raster& image, int channel);
  // An "L" plane resized as resize_bicubic does, its rows made when asked
  // for (see BicubicRows for what must outlive it).
  static PlaneRows resized(const Raster& plane, Size target);
  // The same for a plane kept here.
  static PlaneRows resized(Raster&& plane, Size target);

  Size size() const { return size_; }
  // Rows [y0, y1): in place, or made into scratch. step is the distance
  // between the rows given (0 for a uniform plane: one row stands for all).
  const std::uint8_t* rows(int y0, int y1, std::vector<std::uint8_t>& scratch, std::size_t& step) const;

 private:
  PlaneRows() = default;
  Size size_;
  const Raster* borrowed_ = nullptr;
  Raster owned_;
  std::optional<BicubicRows> resized_;
  std::optional<std::uint8_t> value_;
  int channel_ = -1;  // of borrowed_, when it is a colour image
};

class MergedRows final : public RowSource {
 public:
  // Three planes make an "RGB" map, four an "RGBA" one, all of one size;
  // an inverted channel is max - value.
  MergedRows(std::vector<PlaneRows> planes, std::vector<bool> invert);
  Mode mode() const override { return planes_.size() == 4 ? Mode::RGBA : Mode::RGB; }
  Size size() const override { return size_; }
  void rows(int y0, int y1, std::uint8_t* out) const override;

 private:
  std::vector<PlaneRows> planes_;
  std::uint8_t flips_[4] = {};
  Size size_;
};

}  // namespace varnello::engine
