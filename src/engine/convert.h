// Colour-model conversions.
#pragma once

#include <cstdint>

#include "engine/raster.h"

namespace varnello::engine {

// 8-bit gray: BT.601 luma (R*299 + G*587 + B*114) / 1000 rounded, for RGB(A)
// and for palette colours; alpha ignored; "1" gives 0/255.
// An "L" source is copied.
Raster to_gray(const Raster& image);

// to_gray one row at a time, for a decoder that never holds the source's
// own model: the same values, byte for byte.
class GrayRows {
 public:
  // `palette` is the 256-entry RGB palette of a "P" or "PA" source.
  GrayRows(Mode mode, const std::uint8_t* palette);
  void convert(const std::uint8_t* source_row, std::uint8_t* gray_row, int width) const;

 private:
  Mode mode_;
  std::uint8_t palette_luma_[256] = {};
};

// A copy in a model a Tk photo takes as it is: "L" for "1" and "L", "RGBA"
// for "LA", "PA" and "RGBA", "RGB" for "P", "CMYK" and "RGB".
Raster to_display(const Raster& image);
// The same, but an image already in such a model is handed on, not copied.
Raster to_display(Raster&& image);

}  // namespace varnello::engine
