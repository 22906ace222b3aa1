// OpenEXR, read for varnello-pack.
#pragma once

#include "image/format_codec.h"

namespace varnello::image {

extern const WideReader EXR_READER;

}  // namespace varnello::image
