// Test images made with Pillow, so fixtures come from an independent encoder.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/process.h"

namespace varnello::testing {

// Writes a w x h image of the given Pillow mode ("L", "RGB", "I;16", ...)
// whose band b at (x, y) holds (x*7 + y*13 + b*50) % 256 ("1": odd sums
// white). format is Pillow's format name, or empty to follow the ending.
inline void make_image(const std::filesystem::path& file, const std::string& mode, int w, int h,
                       const std::string& format = {}) {
  static const char* script = R"(
import sys
from PIL import Image
path, mode, w, h, fmt = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
im = Image.new(mode, (w, h))
bands = len(im.getbands())
def value(x, y, b):
    v = (x * 7 + y * 13 + b * 50) % 256
    return (v & 1) * 255 if mode == '1' else v
if bands == 1:
    im.putdata([value(x, y, 0) for y in range(h) for x in range(w)])
else:
    im.putdata([tuple(value(x, y, b) for b in range(bands)) for y in range(h) for x in range(w)])
if mode in ('P', 'PA'):
    im.putpalette([c for i in range(256) for c in (i, 255 - i, (i * 3) % 256)])
im.save(path, format=fmt or None)
)";
  const auto result = platform::run_process("/usr/bin/python3", {"-c", script, file.string(), mode, std::to_string(w),
                                                                 std::to_string(h), format},
                                            platform::Output::Capture);
  if (result.status != 0) throw std::runtime_error("Pillow could not write " + file.string() + ": " + result.err);
}

}  // namespace varnello::testing
