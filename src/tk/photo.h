// A Tk photo image owned from C++: created on construction, deleted when the
// last owner lets go. Widgets that show a photo do not keep it alive.
#pragma once

#include <string>

#include "engine/raster.h"
#include "tk/interp.h"

namespace varnello::tk {

class Photo {
 public:
  explicit Photo(Interp& tk);
  // A photo showing image, which must be "L", "RGB" or "RGBA".
  Photo(Interp& tk, const Raster& image);
  ~Photo();
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;

  const std::string& name() const { return name_; }
  void put(const Raster& image);

 private:
  Interp& tk_;
  std::string name_;
};

}  // namespace varnello::tk
