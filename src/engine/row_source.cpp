/*
 * Copies rows out of a held image, or gathers any source's rows into one Raster.
 */
#include "engine/row_source.h"

#include <cstring>

#include "engine/parallel.h"

namespace varnello::engine {

void RasterRows::rows(int y0, int y1, std::uint8_t* out) const {
  // One copy covers the range because rows lie back to back; an empty range touches neither
  // pointer.
  if (y1 > y0) std::memcpy(out, image_.row(y0), image_.row_bytes() * static_cast<std::size_t>(y1 - y0));
}

Raster all_rows(const RowSource& image) {
  if (const Raster* held = image.held()) return held->clone();
  const Size size = image.size();
  Raster out(image.mode(), size.width, size.height);
  const std::size_t row_bytes = out.row_bytes();
  // Each band writes only its own rows of out, so no locking.
  parallel_for(size.height, row_bytes, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    image.rows(static_cast<int>(y0), static_cast<int>(y1), out.row(static_cast<int>(y0)));
  });
  return out;
}

}  // namespace varnello::engine
