// JPEG read through libjpeg's own API. The codec's writer is jpeg_encoder.h's.
#pragma once

#include "image/format_codec.h"

namespace varnello::image::detail {

extern const FormatCodec JPEG_CODEC;

}  // namespace varnello::image::detail
