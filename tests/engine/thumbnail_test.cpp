// Thumbnails: block averaging, and the choice between it and direct resizing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/resample.h"

namespace varnello::engine {
namespace {

// Checks box_shrink, make_thumbnail and ThumbnailRows on generated images. filled() evaluates a
// function for each sample, and results are compared exactly by same_pixels or within a tolerance
// by max_difference. The direct resizers are the yardstick for make_thumbnail, which in turn is
// the yardstick for ThumbnailRows. The latter takes start, then the rows from top to bottom, then
// finish, which also receives the whole image to fall back on.
constexpr Size THUMB{150, 150};

// value is a plain function pointer, so lambdas passed here cannot capture. Its result is cut to
// the low eight bits, so 256 would be stored as 0.
Raster filled(Mode mode, int w, int h, unsigned (*value)(int x, int y, int c)) {
  Raster r(mode, w, h);
  const int ch = r.channels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) r.row(y)[x * ch + c] = static_cast<std::uint8_t>(value(x, y, c));
  return r;
}

// Stays between 28 and 228, so the cast to a byte never wraps and creates no false edges. One wave
// spans about 1571 columns, and c shifts its phase so that channels differ.
unsigned smooth(int x, int y, int c) {
  return static_cast<unsigned>(128 + 100 * std::sin(x * 0.004 + c) * std::cos(y * 0.003));
}

// Mode and size are compared first, so memcmp runs only on rasters of equal shape.
bool same_pixels(const Raster& a, const Raster& b) {
  return a.mode() == b.mode() && a.size() == b.size() && std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

int max_difference(const Raster& a, const Raster& b) {
  int worst = 0;
  // The bytes are promoted to int before subtracting, so 3 - 5 gives -2 and counts as 2. b must be
  // at least as large as a.
  for (std::size_t i = 0; i < a.byte_size(); ++i) worst = std::max(worst, std::abs(a.data()[i] - b.data()[i]));
  return worst;
}

TEST(BoxShrink, AveragesBlocksAndPartialEdgeBlocks) {
  // 5x3 gray, blocks of 2x2: the right column and bottom row form partial blocks.
  Raster image(Mode::L, 5, 3);
  const std::uint8_t px[15] = {0, 10, 20, 30, 40,  //
                               50, 60, 70, 80, 90,  //
                               100, 110, 120, 130, 141};
  std::memcpy(image.data(), px, 15);
  const Raster out = box_shrink(image, 2, 2);
  ASSERT_EQ(out.size(), (Size{3, 2}));
  // Partial blocks are divided by the pixels they really have: (40+90) / 4 would give 32 instead
  // of 65. Each mean here is a whole number, so rounding plays no part.
  const std::uint8_t want[6] = {30, 50, 65,  // (0+10+50+60)/4, (20+30+70+80)/4, (40+90)/2
                                105, 125, 141};  // (100+110)/2, (120+130)/2, 141
  EXPECT_EQ(std::memcmp(out.data(), want, 6), 0);
}

TEST(BoxShrink, KeepsChannelsApartAndRefusesIndexedModels) {
  const Raster rgba = filled(Mode::RGBA, 9, 7, [](int, int, int c) { return static_cast<unsigned>(c * 80 + 5); });
  const Raster out = box_shrink(rgba, 4, 3);
  // 9 / 4 and 7 / 3 both round up to 3; the last column of blocks is one pixel wide and the last
  // row one pixel high.
  ASSERT_EQ(out.size(), (Size{3, 3}));
  for (std::size_t i = 0; i < out.byte_size(); ++i) EXPECT_EQ(out.data()[i], (i % 4) * 80 + 5) << i;
  // A mean of palette indices would name an unrelated colour, so these modes must be refused.
  for (Mode m : {Mode::Bilevel, Mode::P, Mode::PA}) {
    EXPECT_THROW(box_shrink(Raster(m, 4, 4), 2, 2), std::invalid_argument);
  }
}

TEST(Thumbnail, IsExactlyTheTargetSizeInTheSourceModel) {
  const struct {
    Mode mode;
    int w, h;
  } cases[] = {{Mode::L, 1, 1},       {Mode::L, 8192, 31},   {Mode::RGB, 301, 1201}, {Mode::LA, 640, 480},
               {Mode::RGBA, 77, 900}, {Mode::CMYK, 500, 500}, {Mode::Bilevel, 999, 3}, {Mode::P, 20, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(mode_name(c.mode)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const Raster t = make_thumbnail(filled(c.mode, c.w, c.h, smooth), THUMB);
    EXPECT_EQ(t.size(), THUMB);
    EXPECT_EQ(t.mode(), c.mode);
  }
}

TEST(Thumbnail, SmallImagesAndIndexedModelsAreResizedDirectly) {
  // Below twice the target nothing is averaged first.
  const Raster rgb = filled(Mode::RGB, 299, 120, smooth);
  EXPECT_TRUE(same_pixels(make_thumbnail(rgb, THUMB), resize_bicubic(rgb, THUMB)));
  // Palette and bilevel images keep exact values: nearest-neighbour.
  Raster pal = filled(Mode::P, 3000, 700, [](int x, int y, int) { return static_cast<unsigned>(x ^ y) & 255u; });
  pal.palette()[3] = 200;
  const Raster t = make_thumbnail(pal, THUMB);
  // 3000 x 700 is well above twice the target, yet the result must equal the direct resize because
  // indices cannot be averaged.
  EXPECT_TRUE(same_pixels(t, resize_nearest(pal, THUMB)));
  EXPECT_EQ(t.palette()[3], 200);
}

TEST(Thumbnail, LargeImagesComeCloseToADirectBicubicResize) {
  const struct {
    Mode mode;
    int w, h;
  } cases[] = {{Mode::L, 4096, 4096}, {Mode::RGB, 1501, 3333}, {Mode::L, 8191, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Raster image = filled(c.mode, c.w, c.h, smooth);
    // Averaging first filters differently from one bicubic pass, so equality is not expected; on
    // this slow wave two steps of 255 are enough room.
    EXPECT_LE(max_difference(make_thumbnail(image, THUMB), resize_bicubic(image, THUMB)), 2);
  }
}

TEST(Thumbnail, FinePatternsAverageOutAndFlatImagesStayFlat) {
  // A one-pixel checkerboard must turn gray, not alias to black or white.
  const Raster checker = filled(Mode::L, 3001, 2999, [](int x, int y, int) { return (x + y) % 2 ? 255u : 0u; });
  const Raster t = make_thumbnail(checker, THUMB);
  // Equal shares of 0 and 255 average 127.5, so the bytes 126 to 129 pass.
  for (std::size_t i = 0; i < t.byte_size(); ++i) ASSERT_NEAR(t.data()[i], 127.5, 2.0) << i;
  // Sizes that leave partial blocks at the edges.
  const Raster flat = filled(Mode::RGB, 1003, 977, [](int, int, int c) { return 60u + 70u * static_cast<unsigned>(c); });
  const Raster f = make_thumbnail(flat, THUMB);
  // The channels hold 60, 130 and 200. Exact equality shows that partial blocks are divided by
  // their own pixel count.
  for (std::size_t i = 0; i < f.byte_size(); ++i) ASSERT_EQ(f.data()[i], 60 + 70 * (i % 3)) << i;
}

// Rows handed over one by one give make_thumbnail's pixels exactly; rows
// that do not all come in order leave it to the whole image.
TEST(ThumbnailRows, MatchMakeThumbnailOrFallBackToIt) {
  const struct {
    Mode mode;
    int w, h;
  } cases[] = {{Mode::L, 8192, 301}, {Mode::L, 1003, 977}, {Mode::RGB, 1501, 3333}, {Mode::LA, 640, 480},
               {Mode::RGBA, 77, 900},  {Mode::L, 299, 120},  {Mode::P, 900, 900},     {Mode::Bilevel, 700, 700}};
  auto noisy = [](int x, int y, int c) { return static_cast<unsigned>(x * 131 + y * 71 + c * 37 + (x * y) % 13) & 255u; };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(mode_name(c.mode)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const Raster image = filled(c.mode, c.w, c.h, noisy);
    const Raster expected = make_thumbnail(image, THUMB);

    ThumbnailRows all(THUMB);
    all.start(image.mode(), image.size());
    for (int y = 0; y < c.h; ++y) all.row(y, image.row(y));
    EXPECT_TRUE(same_pixels(all.finish(image), expected));

    // finish without start or any row must build the thumbnail from the image alone.
    ThumbnailRows none(THUMB);
    EXPECT_TRUE(same_pixels(none.finish(image), expected));

    // A row skipped and a later one given twice: the sums would be wrong.
    ThumbnailRows skipped(THUMB);
    // Rows arrive as 4, 6, 6, 7: row 5 is missing and 6 comes twice, so the number of calls still
    // equals the height and a mere count would not notice.
    skipped.start(image.mode(), image.size());
    for (int y = 0; y < c.h; ++y) skipped.row(y == 5 ? 6 : y, image.row(y == 5 ? 6 : y));
    EXPECT_TRUE(same_pixels(skipped.finish(image), expected));

    ThumbnailRows cut(THUMB);
    cut.start(image.mode(), image.size());
    // Stops one row short, so finish has to see that the last row never came.
    for (int y = 0; y + 1 < c.h; ++y) cut.row(y, image.row(y));
    EXPECT_TRUE(same_pixels(cut.finish(image), expected));
  }
}

}  // namespace
}  // namespace varnello::engine
