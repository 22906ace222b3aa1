/*
 * Checks how images of each pixel model turn into a single gray channel and into a form fit for
 * display. Short byte lists become one-row rasters, pass through to_gray or to_display, and the
 * whole output buffer is compared with literal numbers. A taller image then shows that each row
 * ends up in its own place, and an empty image must be refused by both conversions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/convert.h"

namespace varnello::engine {
namespace {

// A one-row image holding the given bytes; for palette models the palette
// entries 0..n are set from `palette` (RGB triplets).
Raster row_image(Mode mode, const std::vector<int>& bytes, const std::vector<int>& palette = {}) {
  // The byte count must be a multiple of the channel count, because the loop below writes every
  // byte given while the raster holds whole pixels only. 24 bytes of RGB make a width of 8.
  const int width = static_cast<int>(bytes.size()) / channels_of(mode);
  Raster r(mode, width, 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) r.data()[i] = static_cast<std::uint8_t>(bytes[i]);
  for (std::size_t i = 0; i < palette.size(); ++i) r.palette()[i] = static_cast<std::uint8_t>(palette[i]);
  return r;
}

// Widened to int so that a failed comparison prints numbers and not characters.
std::vector<int> values(const Raster& r) { return {r.data(), r.data() + r.byte_size()}; }

struct GrayCase {
  const char* name;
  Mode mode;
  std::vector<int> pixels;
  std::vector<int> palette;
  std::vector<int> expected;
};

// Palette models go through the colour first: index 0 of the PA case is (10,20,30), and 2990 +
// 11740 + 3420 = 18150 per mille gives 18. Pure cyan in CMYK becomes (0,255,255), 178.755, so 179.
TEST(ToGray, PerModel) {
  // Weights 299/587/114 per mille, rounded half up: pure green is 149.685 -> 150
  // (truncating gives 149), (0,0,75) is 8.55 -> 9, (0,0,4) is 0.456 -> 0.
  const std::vector<GrayCase> cases = {
      {"RGB primaries and rounding", Mode::RGB,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 10, 20, 30, 0, 0, 75, 0, 0, 4},
       {},
       {76, 150, 29, 255, 0, 18, 9, 0}},
      {"RGBA ignores alpha", Mode::RGBA,
       {255, 0, 0, 0, 0, 255, 0, 17, 0, 0, 255, 255, 10, 20, 30, 128},
       {},
       {76, 150, 29, 18}},
      {"P looks up the palette", Mode::P,
       {2, 0, 1, 2},
       {0, 0, 0, 0, 255, 0, 255, 255, 255},
       {255, 0, 150, 255}},
      {"PA ignores alpha", Mode::PA,
       {1, 0, 1, 255, 0, 9},
       {10, 20, 30, 0, 0, 255},
       {29, 29, 18}},
      {"LA drops alpha", Mode::LA, {0, 255, 77, 0, 255, 3}, {}, {0, 77, 255}},
      {"1 gives 0 and 255", Mode::Bilevel, {0, 255, 255, 0}, {}, {0, 255, 255, 0}},
      // Ink model: (255 - C) * (255 - K) / 255 per channel, then luma.
      {"CMYK", Mode::CMYK,
       {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 128, 255, 255, 255, 0},
       {},
       {255, 0, 179, 76, 127, 0}},
      {"L is copied as it is", Mode::L, {0, 1, 128, 254, 255}, {}, {0, 1, 128, 254, 255}},
  };
  for (const GrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster src = row_image(c.mode, c.pixels, c.palette);
    const Raster gray = to_gray(src);
    EXPECT_EQ(gray.mode(), Mode::L);
    EXPECT_EQ(gray.size(), src.size());
    EXPECT_EQ(values(gray), c.expected);
    // Even an L source must give a separate buffer, so writing to the result cannot change the
    // source.
    EXPECT_NE(gray.data(), src.data());
  }
}

TEST(ToGray, EveryRowIsConverted) {
  // Rows are spread over threads; each must land in its own place.
  Raster rgb(Mode::RGB, 3, 300);
  for (int y = 0; y < 300; ++y) {
    // All three channels hold the same value and the weights add up to 1000, so the gray value
    // must equal the row's own number modulo 256.
    for (int i = 0; i < 9; ++i) rgb.row(y)[i] = static_cast<std::uint8_t>(y % 256);
  }
  const Raster gray = to_gray(rgb);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 3; ++x) ASSERT_EQ(gray.row(y)[x], y % 256) << "row " << y;
  }
}

struct DisplayCase {
  const char* name;
  Mode mode;
  std::vector<int> pixels;
  std::vector<int> palette;
  Mode expected_mode;
  std::vector<int> expected;
};

// Sources with alpha come out as RGBA with their alpha kept, and gray is repeated over three
// channels: LA (3,9) gives 3,3,3,9. Without alpha the result is L or RGB. CMYK with only K at 128
// gives 255 - 128 = 127 in each channel.
TEST(ToDisplay, PerModel) {
  const std::vector<DisplayCase> cases = {
      {"1", Mode::Bilevel, {0, 255}, {}, Mode::L, {0, 255}},
      {"L", Mode::L, {3, 250}, {}, Mode::L, {3, 250}},
      {"LA", Mode::LA, {3, 9, 250, 255}, {}, Mode::RGBA, {3, 3, 3, 9, 250, 250, 250, 255}},
      {"P", Mode::P, {1, 0}, {1, 2, 3, 40, 50, 60}, Mode::RGB, {40, 50, 60, 1, 2, 3}},
      {"PA", Mode::PA, {1, 7, 0, 200}, {1, 2, 3, 40, 50, 60}, Mode::RGBA, {40, 50, 60, 7, 1, 2, 3, 200}},
      {"CMYK", Mode::CMYK, {255, 0, 0, 0, 0, 0, 0, 128}, {}, Mode::RGB, {0, 255, 255, 127, 127, 127}},
      {"RGB", Mode::RGB, {1, 2, 3, 4, 5, 6}, {}, Mode::RGB, {1, 2, 3, 4, 5, 6}},
      {"RGBA", Mode::RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {}, Mode::RGBA, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster shown = to_display(row_image(c.mode, c.pixels, c.palette));
    EXPECT_EQ(shown.mode(), c.expected_mode);
    EXPECT_EQ(values(shown), c.expected);
  }
}

// A default-constructed raster has no pixels to convert.
TEST(Convert, RefusesEmptyImages) {
  EXPECT_THROW(to_gray(Raster{}), std::invalid_argument);
  EXPECT_THROW(to_display(Raster{}), std::invalid_argument);
}

}  // namespace
}  // namespace varnello::engine
