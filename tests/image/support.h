// Test helpers: sample images written by independent encoders (libpng,
// libtiff, TurboJPEG) or byte by byte, and pixel comparisons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/raster.h"
#include "files.h"
#include "pillow.h"
#include "temp_dir.h"

namespace imgtest {

using Bytes = std::vector<std::uint8_t>;
// A sample value at (x, y) in channel c, in the range the encoding allows.
using Levels = std::function<unsigned(int x, int y, int c)>;

// Varied, position-dependent 8-bit values.
inline unsigned pattern(int x, int y, int c) {
  return static_cast<unsigned>(x * 53 + y * 29 + c * 97 + 11) & 255u;
}

using varnello::testing::read_bytes;
using varnello::testing::TempDir;
using varnello::testing::write_file;

struct PngParams {
  int color_type;  // PNG_COLOR_TYPE_*
  int bits;
  bool interlace = false;
  bool trns = false;  // palette: a tRNS chunk with varied alpha
  int filters = 0;    // PNG_FILTER_* to use alone, or 0 for libpng's own choice
};
// Palette entry i of the test palettes (PNG and TIFF).
inline unsigned palette_entry(int i, int c) {
  return static_cast<unsigned>(c == 0 ? i * 7 : c == 1 ? 255 - i : i * 3) & 255u;
}
Bytes make_png(int w, int h, const PngParams& params, const Levels& level);

struct TiffParams {
  std::uint16_t photometric;
  int bits = 8;
  int spp = 1;
  int extra = 0;                 // trailing extra samples
  std::uint16_t extra_type = 2;  // EXTRASAMPLE_UNASSALPHA
  std::uint16_t format = 1;      // SAMPLEFORMAT_UINT
  bool separate = false;
  bool tiled = false;
  std::uint16_t compression = 1;
  std::uint16_t orientation = 1;  // ORIENTATION_TOPLEFT
  bool big_endian = false;
  std::uint16_t predictor = 1;  // none
};
Bytes make_tiff(int w, int h, const TiffParams& params, const Levels& level);

// TurboJPEG, from interleaved pixels in the given TJPF_* layout.
Bytes make_jpeg(const std::uint8_t* pixels, int w, int h, int pixel_format, int subsamp, int quality);

// libjpeg's own encoder, for what TurboJPEG cannot write: any sampling
// factors, progressive and arithmetic coding, CMYK without an Adobe marker.
struct JpegSpec {
  int width = 32, height = 24;
  int components = 3;  // 1 gray, 3 YCbCr, 4 CMYK
  // Horizontal and vertical sampling factor of each component.
  std::vector<std::pair<int, int>> sampling = {{2, 2}, {1, 1}, {1, 1}};
  bool progressive = false;
  bool arithmetic = false;
  bool adobe_marker = true;  // CMYK only
  int quality = 90;
  bool flat = false;  // every sample 128 instead of smooth()
  Bytes app1;  // an APP1 segment's payload (EXIF), when not empty
};
// Interleaved samples, `components` per pixel.
Bytes make_jpeg(const JpegSpec& spec);

// Smooth values, so that JPEG's loss stays within a few levels.
inline unsigned smooth(int x, int y, int c) { return static_cast<unsigned>(30 + x * 5 + y * 3 + c * 30) & 255u; }

// Little-endian byte writer for hand-made BMP and TGA files.
struct Le {
  Bytes b;
  Le& u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); return *this; }
  Le& u16(unsigned v) { return u8(v & 255).u8(v >> 8 & 255); }
  Le& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Le& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Le& zeros(std::size_t n) { b.insert(b.end(), n, 0); return *this; }
  Le& raw(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
  std::size_t size() const { return b.size(); }
};

// Checks every sample against `expected`; names the first mismatch.
// `tolerance` allows for lossy formats.
::testing::AssertionResult pixels_match(const varnello::Raster& image,
                                        const std::function<unsigned(int, int, int)>& expected, int tolerance = 0);

varnello::Raster rgb_pattern(int w, int h);

// A file whose header claims more pixels than memory can hold: the probe
// refuses it with a message holding `text`, and the decode refuses it too.
::testing::AssertionResult refused_as_too_large(const Bytes& file, const std::string& text);

using varnello::testing::have_pillow;
using varnello::testing::run_pillow;

// What Pillow makes of a file: its mode name and raw pixels, or an empty
// mode when it refuses the file (or is not installed).
struct PillowImage {
  std::string mode;
  int width = 0, height = 0;
  Bytes pixels;
};
PillowImage pillow_decode(const Bytes& file);

// Pixels and palette the same as Pillow's decode of the file.
::testing::AssertionResult same_as_pillow(const varnello::Raster& image, const Bytes& file);

}  // namespace imgtest
