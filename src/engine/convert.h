// Colour-model conversions.
#pragma once

#include "engine/raster.h"

namespace varnello::engine {

// 8-bit gray: BT.601 luma (R*299 + G*587 + B*114) / 1000 rounded, for RGB(A)
// and for palette colours; alpha ignored; "1" gives 0/255.
// An "L" source is copied.
Raster to_gray(const Raster& image);

// A copy in a model a Tk photo takes as it is: "L" for "1" and "L", "RGBA"
// for "LA", "PA" and "RGBA", "RGB" for "P", "CMYK" and "RGB".
Raster to_display(const Raster& image);
// The same, but an image already in such a model is handed on, not copied.
Raster to_display(Raster&& image);

}  // namespace varnello::engine
