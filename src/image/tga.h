// Truevision TGA. It has no signature: its sniff checks that the header
// is self-consistent.
#pragma once

#include "image/format_codec.h"

namespace varnello::image::detail {

extern const FormatCodec TGA_CODEC;

}  // namespace varnello::image::detail
