// Files whose rows can be used while the rest is still being decoded: the
// raster is made first, from the header, and each row is told as it lands.
// Only 8-bit PNGs that are not interlaced ("L", "RGB" or "RGBA") qualify:
// the files artists most often pack, and the ones whose reading is one
// core's work.
#pragma once

#include <filesystem>

#include "engine/raster.h"
#include "engine/row_sink.h"

namespace varnello::image {

// The raster `path` would be decoded into, its pixels not yet written; an
// empty one when the file does not qualify. Errors name the file.
Raster raster_to_fill(const std::filesystem::path& path);

// Decodes `path` into the raster raster_to_fill made for it, telling `rows`
// each row, top to bottom, once it is final. Errors name the file.
void fill_from_file(const std::filesystem::path& path, Raster& target, engine::RowSink& rows);

}  // namespace varnello::image
