/*
 * Allocates and copies the pixel and palette memory behind Raster.
 */
#include "engine/raster.h"

#include <algorithm>
#include <cstring>

namespace varnello {

Raster::Raster(Mode mode, int width, int height) : Raster(mode, width, height, 0) {}

Raster::Raster(Mode mode, int width, int height, std::size_t spare)
    : mode_(mode), width_(width), height_(height), spare_(spare) {
  // Checked before byte_size(), whose casts would turn a negative side into a huge allocation.
  if (width <= 0 || height <= 0) throw std::invalid_argument("image size must be positive");
  data_ = std::make_unique_for_overwrite<std::uint8_t[]>(byte_size() + spare);
  if (mode == Mode::P || mode == Mode::PA) {
    palette_ = std::make_unique<std::uint8_t[]>(768);  // unused entries are black
  }
}

Raster Raster::clone() const {
  // An empty raster has no size, and the constructor would throw on it. Spare bytes are not
  // carried over: the copy has none.
  if (empty()) return {};
  Raster copy(mode_, width_, height_);
  std::memcpy(copy.data(), data(), byte_size());
  if (palette_) std::copy_n(palette_.get(), 768, copy.palette_.get());
  return copy;
}

}  // namespace varnello
