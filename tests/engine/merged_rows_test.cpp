// Packed maps and resizes made band by band, as the PNG encoder asks for
// them: any range of rows, from several threads at once, gives the rows of
// the image made whole.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/convert.h"
#include "engine/packer.h"
#include "engine/resample.h"
#include "page_pack.h"

namespace varnello::engine {
namespace {

Raster noise(Mode mode, Size size, unsigned seed) {
  Raster image(mode, size.width, size.height);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < image.byte_size(); ++i) image.data()[i] = static_cast<std::uint8_t>(random() >> 13);
  return image;
}

// The rows of `rows` asked for in ranges of many lengths, out of order,
// from four threads at once; every range is compared with `whole`.
template <typename Rows>
void expect_rows_in_any_range(const Rows& rows, const Raster& whole) {
  ASSERT_EQ(rows.size(), whole.size());
  const int height = whole.height();
  std::array<int, 4> mismatches{};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) + 1);
      std::vector<std::uint8_t> out;
      for (int k = 0; k < 40; ++k) {
        const int y0 = static_cast<int>(random() % static_cast<unsigned>(height));
        const int length = k % 4 == 0 ? 1 : static_cast<int>(random() % 9) + 1;
        const int y1 = std::min(height, k == 0 ? height : y0 + length);
        const int from = k == 0 ? 0 : y0;
        out.assign(whole.row_bytes() * static_cast<std::size_t>(y1 - from), 0);
        rows.rows(from, y1, out.data());
        if (std::memcmp(out.data(), whole.row(from), out.size()) != 0) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, (std::array<int, 4>{}));
}

TEST(BicubicRows, GiveResizeBicubicsRows) {
  struct Case {
    Mode mode;
    Size from, to;
  };
  const Case cases[] = {
      {Mode::L, {64, 48}, {64, 48}},    // nothing to do
      {Mode::L, {64, 48}, {100, 48}},   // the width alone
      {Mode::L, {64, 48}, {64, 130}},   // the height alone
      {Mode::L, {64, 48}, {200, 150}},  // both, growing
      {Mode::L, {300, 200}, {41, 37}},  // both, shrinking: wide supports
      {Mode::RGB, {50, 40}, {33, 90}},  // interleaved channels
      {Mode::L, {1, 1}, {9, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from.width << "x" << c.from.height << " to " << c.to.width << "x" << c.to.height);
    const Raster image = noise(c.mode, c.from, 3);
    const BicubicRows rows(image, c.to);
    EXPECT_EQ(rows.mode(), c.mode);
    expect_rows_in_any_range(rows, resize_bicubic(image, c.to));
  }
}

// The page's job against its steps done whole: the planes made gray and
// brought to one size by resize_images, then merged.
TEST(PackRows, GiveThePlanesResizedWholeAndMerged) {
  const Raster l1 = noise(Mode::L, {120, 80}, 1);
  const Raster l2 = noise(Mode::L, {90, 80}, 2);
  const Raster rgb = noise(Mode::RGB, {120, 61}, 3);
  struct Case {
    const char* name;
    std::array<const Raster*, 3> channels;
    std::array<int, 3> switches;
    const char* option;
  };
  const Case cases[] = {
      {"in place", {&l1, &l1, &l1}, {0, 0, 0}, "default"},
      {"smallest: width, both, in place", {&l1, &rgb, &l2}, {0, 0, 0}, "default"},
      {"all upscaled", {&l1, &l2, &rgb}, {0, 0, 0}, "256*128px"},
      {"empty slots", {nullptr, &l2, nullptr}, {1, 0, 0}, "64*32px"},
      {"empty slots at their own size", {nullptr, nullptr, nullptr}, {1, 0, 1}, "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plane = [&](std::size_t i) {
      if (!c.channels[i]) return Plane(create_blank_image(c.switches[i]));
      return c.channels[i]->mode() == Mode::L ? Plane(*c.channels[i]) : Plane(to_gray(*c.channels[i]));
    };
    const auto planes = resize_images({plane(0), plane(1), plane(2)}, parse_resolution(c.option));
    const Size size = planes[0].get().size();
    Raster whole(Mode::RGB, size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
      merge_row(planes[0].get().row(y), planes[1].get().row(y), planes[2].get().row(y), whole.row(y), size.width);
    }
    const PagePack pack(c.channels, c.switches, c.option);
    EXPECT_EQ(pack.rows().mode(), Mode::RGB);
    expect_rows_in_any_range(pack.rows(), whole);
  }
}

// Four planes make an RGBA map; an inverted channel is 255 - value.
TEST(MergedRows, InterleavesFourPlanesAndInverts) {
  const Raster a = noise(Mode::L, {70, 30}, 5);
  const Raster b = noise(Mode::L, {35, 15}, 6);
  std::vector<PlaneRows> planes;
  planes.push_back(PlaneRows::borrowed(a));
  planes.push_back(PlaneRows::resized(b, {70, 30}));
  planes.push_back(PlaneRows::uniform(9, {70, 30}));
  planes.push_back(PlaneRows::owned(a.clone()));
  const MergedRows rows(std::move(planes), {false, true, false, true});
  EXPECT_EQ(rows.mode(), Mode::RGBA);
  const Raster grown = resize_bicubic(b, {70, 30});
  Raster whole(Mode::RGBA, 70, 30);
  for (std::size_t i = 0; i < a.byte_size(); ++i) {
    const std::uint8_t px[4] = {a.data()[i], static_cast<std::uint8_t>(255 - grown.data()[i]), 9,
                                static_cast<std::uint8_t>(255 - a.data()[i])};
    std::memcpy(whole.data() + 4 * i, px, 4);
  }
  expect_rows_in_any_range(rows, whole);
}

}  // namespace
}  // namespace varnello::engine
