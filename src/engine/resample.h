// Resizing with the bicubic (Catmull-Rom, a = -0.5) and nearest-neighbour filters.
#pragma once

#include "engine/raster.h"

namespace varnello::engine {

// Every channel filtered on its own; the support widens with the scale
// factor when shrinking. Not for "P"/"PA" (indices do not interpolate).
Raster resize_bicubic(const Raster& image, Size target);

// Any model; a palette image keeps its palette.
Raster resize_nearest(const Raster& image, Size target);

}  // namespace varnello::engine
