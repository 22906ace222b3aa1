// Resizing with the bicubic (Catmull-Rom, a = -0.5) and nearest-neighbour filters.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/raster.h"

namespace varnello::engine {

// Every channel filtered on its own; the support widens with the scale
// factor when shrinking. Alpha is filtered like any other channel, not
// premultiplied: good enough for thumbnails, but where alpha varies an
// "LA"/"RGBA" result differs from Pillow's, which premultiplies.
// Not for "P"/"PA" (indices do not interpolate).
Raster resize_bicubic(const Raster& image, Size target);

// The value of every pixel when a uniform image of `value` is resized with
// resize_bicubic from `from` to `to`, or nullopt when the result would not be
// uniform. Lets a blank plane be made at its final size without filtering.
std::optional<std::uint8_t> bicubic_uniform(std::uint8_t value, Size from, Size to);

// Any model; a palette image keeps its palette.
Raster resize_nearest(const Raster& image, Size target);

}  // namespace varnello::engine
