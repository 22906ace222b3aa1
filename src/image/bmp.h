// Windows and OS/2 bitmaps.
#pragma once

#include "image/format_codec.h"

namespace varnello::image::detail {

extern const FormatCodec BMP_CODEC;

}  // namespace varnello::image::detail
