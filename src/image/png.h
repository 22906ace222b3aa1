// PNG, read by our own chunk reader and written by the parallel encoder
// (png_encoder.h).
#pragma once

#include "image/format_codec.h"

namespace varnello::image::detail {

extern const FormatCodec PNG_CODEC;

// Refuses a PNG whose image data cannot inflate to the rows its header
// claims, whatever its samples' model; called before any pixel buffer exists.
void check_png_data(Bytes b);

// An 8-bit PNG that is not interlaced, in the "L", "RGB" or "RGBA" model,
// is decoded into a raster made before its data is read, a row at a time:
// the raster, made from the header, or an empty one for any other file.
Raster png_raster_to_fill(Bytes header);
// Decodes into a raster png_raster_to_fill made for the same file, telling
// `rows` each row as it lands.
void fill_png(Bytes b, Raster& target, engine::RowSink& rows);

}  // namespace varnello::image::detail
