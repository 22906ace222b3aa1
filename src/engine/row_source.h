// An image whose rows are made when they are asked for, so a consumer that
// works band by band (the PNG encoder) never needs the whole image, and
// each row is made right before it is used, while it is in cache.
#pragma once

#include <cstdint>

#include "engine/raster.h"

namespace varnello::engine {

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual Mode mode() const = 0;
  virtual Size size() const = 0;
  // Rows [y0, y1) into out, one after another, each width * channels bytes
  // in a Raster's layout. Called from any number of threads at once, for
  // any ranges, each call with its own out; a call never waits for another
  // and starts no parallel loop, so it may run inside any worker.
  virtual void rows(int y0, int y1, std::uint8_t* out) const = 0;
  // The image, when it is held whole already: a consumer may read it in place.
  virtual const Raster* held() const { return nullptr; }
  // Returns once rows [0, rows) can be made without waiting, for a consumer
  // that would rather wait on one thread than on many. Only a source made
  // from files still being read ever waits.
  virtual void wait_until(int rows) const { (void)rows; }
};

// A Raster's rows as a RowSource; the Raster must outlive it.
class RasterRows final : public RowSource {
 public:
  explicit RasterRows(const Raster& image) : image_(image) {}
  Mode mode() const override { return image_.mode(); }
  Size size() const override { return image_.size(); }
  void rows(int y0, int y1, std::uint8_t* out) const override;
  const Raster* held() const override { return &image_; }

 private:
  const Raster& image_;
};

// Every row made, on all the engine's threads: for a consumer that needs
// the image whole.
Raster all_rows(const RowSource& image);

}  // namespace varnello::engine
