// PNG, read by our own chunk reader and written by the parallel encoder
// (png_encoder.h).
#pragma once

#include "image/format_codec.h"

namespace varnello::image::detail {

extern const FormatCodec PNG_CODEC;

// Refuses a PNG whose image data cannot inflate to the rows its header
// claims, whatever its samples' model; called before any pixel buffer exists.
void check_png_data(Bytes b);

}  // namespace varnello::image::detail
