// A receiver of an image's rows as a decoder finishes them, so work on the
// pixels can be done while each row is still in cache.
#pragma once

#include <cstdint>

#include "engine/raster.h"

namespace varnello::engine {

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before the first row: the model and size of the image to come.
  virtual void start(Mode mode, Size size) = 0;
  // Every row exactly once, top to bottom, in the image's own layout.
  virtual void row(int y, const std::uint8_t* pixels) = 0;
};

}  // namespace varnello::engine
