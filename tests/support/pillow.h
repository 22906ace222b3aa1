// Python with Pillow as the tests' outside reference: fixtures and
// read-backs come from an independent codec. Always an argument vector.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace varnello::testing {

// /usr/bin/python3 with args; answers its standard output. Throws
// std::runtime_error with its error output when it fails.
inline std::string run_python(const std::vector<std::string>& args) {
  const auto result = platform::run_process("/usr/bin/python3", args, platform::Output::Capture);
  if (result.not_found) throw std::runtime_error("/usr/bin/python3 is not installed");
  if (result.status != 0) {
    throw std::runtime_error("python3 " + (args.empty() ? std::string() : args.front()) + " failed: " + result.err);
  }
  return result.out;
}

// A script given as text, its arguments in sys.argv[1:].
inline std::string run_pillow(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-c", script};
  full.insert(full.end(), args.begin(), args.end());
  return run_python(full);
}

inline bool have_pillow() {
  const auto result = platform::run_process("/usr/bin/python3", {"-c", "import PIL.Image"}, platform::Output::Capture);
  return !result.not_found && result.status == 0;
}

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
  run_pillow(script, {file.string(), mode, std::to_string(w), std::to_string(h), format});
}

}  // namespace varnello::testing
