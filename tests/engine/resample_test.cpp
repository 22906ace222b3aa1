// Resizing against reference outputs of Pillow 9.4, made once by
// tests/engine/fixtures/make_resample_fixtures.py.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/resample.h"

namespace varnello::engine {
namespace {

// Checks resize_bicubic, resize_nearest and bicubic_uniform against stored reference pixels and
// against properties that need no reference. A text fixture is parsed into cases; each is turned
// into a source raster, resized and compared byte by byte. The other tests fill rasters from a
// formula or with a single value and compare the result with the source, with a channel-by-channel
// resize, with a prediction or with an expected exception. The cases carry raw bytes, so their
// lengths are checked before a raster is filled from them.
struct Case {
  Mode mode;
  Size src_size;
  Size dst_size;
  std::string filter;
  std::vector<std::uint8_t> src;
  std::vector<std::uint8_t> dst;
};

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Two digits make one byte, so "0aff" gives 10 and 255. The bound i + 1 drops a lone last digit,
  // and a pair that holds no number makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A case line opens a new entry and the src and dst lines fill the latest one, so they must come
// after their case line. A file that cannot be opened yields no lines and thus an empty list,
// which the caller has to notice.
std::vector<Case> load_cases() {
  std::ifstream in(VARNELLO_ENGINE_FIXTURES "/resample_cases.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "case") {
      Case c;
      std::string mode;
      fields >> mode >> c.src_size.width >> c.src_size.height >> c.dst_size.width >> c.dst_size.height >> c.filter;
      c.mode = mode == "RGB" ? Mode::RGB : Mode::L;
      cases.push_back(std::move(c));
    } else if (tag == "src" || tag == "dst") {
      std::string hex;
      fields >> hex;
      (tag == "src" ? cases.back().src : cases.back().dst) = from_hex(hex);
    }
  }
  return cases;
}

// Copies without a bound check: bytes must not hold more than width * height * channels values.
Raster make_raster(Mode mode, Size size, const std::vector<std::uint8_t>& bytes) {
  Raster r(mode, size.width, size.height);
  std::copy(bytes.begin(), bytes.end(), r.data());
  return r;
}

std::string describe(const Case& c) {
  return std::string(mode_name(c.mode)) + " " + std::to_string(c.src_size.width) + "x" +
         std::to_string(c.src_size.height) + " -> " + std::to_string(c.dst_size.width) + "x" +
         std::to_string(c.dst_size.height) + " " + c.filter;
}

TEST(Resample, MatchesReferenceExactly) {
  const std::vector<Case> cases = load_cases();
  // An empty list would let the loop below pass without comparing anything, so the test stops
  // here.
  ASSERT_GE(cases.size(), 20u) << "fixture file missing or truncated";
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    const std::size_t channels = static_cast<std::size_t>(channels_of(c.mode));
    // Both lengths must be right before use: make_raster copies all of c.src, and the comparison
    // indexes the output by c.dst.size().
    ASSERT_EQ(c.src.size(), static_cast<std::size_t>(c.src_size.width) * c.src_size.height * channels);
    ASSERT_EQ(c.dst.size(), static_cast<std::size_t>(c.dst_size.width) * c.dst_size.height * channels);
    const Raster src = make_raster(c.mode, c.src_size, c.src);
    const Raster out = c.filter == "nearest" ? resize_nearest(src, c.dst_size) : resize_bicubic(src, c.dst_size);
    ASSERT_EQ(out.mode(), c.mode);
    ASSERT_EQ(out.size(), c.dst_size);
    int mismatches = 0;
    for (std::size_t i = 0; i < c.dst.size(); ++i) {
      // The increment runs for each wrong byte, but just the first five are printed: 200 wrong
      // bytes give five messages and a final count of 200.
      if (out.data()[i] != c.dst[i] && ++mismatches <= 5) {
        ADD_FAILURE() << "byte " << i << ": got " << int(out.data()[i]) << ", expected " << int(c.dst[i]);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

Raster filled(Mode mode, Size size, int seed) {
  Raster r(mode, size.width, size.height);
  // With seed 3 the bytes run 3, 134, 14 and so on, so neighbours differ and a shifted row or
  // channel shows.
  for (std::size_t i = 0; i < r.byte_size(); ++i) r.data()[i] = static_cast<std::uint8_t>((i * 131 + seed) % 251);
  return r;
}

TEST(Resample, SameSizeIsAnExactCopy) {
  for (Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA, Mode::CMYK}) {
    SCOPED_TRACE(std::string(mode_name(mode)));
    const Raster src = filled(mode, {9, 7}, 3);
    const Raster out = resize_bicubic(src, {9, 7});
    ASSERT_EQ(out.mode(), mode);
    EXPECT_TRUE(std::equal(src.bytes().begin(), src.bytes().end(), out.bytes().begin()));
  }
}

// Channels are filtered independently: a four-channel image resizes like
// its four planes taken one at a time.
TEST(Resample, ChannelsAreIndependent) {
  const Raster rgba = filled(Mode::RGBA, {13, 9}, 7);
  // Width shrinks from 13 to 6 while height grows from 9 to 17, so one call covers both
  // directions.
  const Size target{6, 17};
  const Raster out = resize_bicubic(rgba, target);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    Raster plane(Mode::L, 13, 9);
    // Channels are interleaved without row gaps: channel 3 of pixel 2 is byte 4 * 2 + 3 = 11.
    for (int i = 0; i < 13 * 9; ++i) plane.data()[i] = rgba.data()[4 * i + c];
    const Raster expected = resize_bicubic(plane, target);
    for (int i = 0; i < target.width * target.height; ++i) ASSERT_EQ(out.data()[4 * i + c], expected.data()[i]) << i;
  }
}

TEST(Resample, UniformStaysUniform) {
  for (int value : {0, 255}) {
    Raster src(Mode::L, 64, 48);
    std::fill_n(src.data(), src.byte_size(), static_cast<std::uint8_t>(value));
    // The targets enlarge both axes, shrink both, and keep the width while shrinking the height.
    for (Size target : {Size{150, 150}, Size{17, 5}, Size{64, 7}}) {
      const Raster out = resize_bicubic(src, target);
      for (std::uint8_t v : out.bytes()) ASSERT_EQ(v, value);
    }
  }
}

TEST(Resample, NearestKeepsPalette) {
  Raster src(Mode::P, 4, 4);
  for (int i = 0; i < 16; ++i) src.data()[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 768; ++i) src.palette()[i] = static_cast<std::uint8_t>(255 - i % 256);
  const Raster out = resize_nearest(src, {2, 2});
  ASSERT_EQ(out.mode(), Mode::P);
  EXPECT_TRUE(std::equal(src.palette().begin(), src.palette().end(), out.palette().begin()));
  // Sample points (0.5 + i) * 2 land on source pixels 1 and 3 of each axis.
  EXPECT_EQ(std::vector<int>(out.data(), out.data() + 4), (std::vector<int>{5, 7, 13, 15}));
}

TEST(Resample, RejectsWhatCannotBeResized) {
  const Raster palette(Mode::P, 4, 4);
  EXPECT_THROW(resize_bicubic(palette, {2, 2}), std::invalid_argument);
  const Raster gray = filled(Mode::L, {4, 4}, 1);
  EXPECT_THROW(resize_bicubic(gray, {0, 2}), std::invalid_argument);
  EXPECT_THROW(resize_nearest(gray, {2, -1}), std::invalid_argument);
  EXPECT_THROW(resize_bicubic(Raster{}, {2, 2}), std::invalid_argument);
}

}  // namespace
}  // namespace varnello::engine

namespace varnello::engine {
namespace {

TEST(Resample, BicubicUniformPredictsFilteredUniformImages) {
  // The pairs include a 4096 to 1 reduction, an axis that keeps its length and a size that does
  // not change at all.
  const std::vector<std::pair<Size, Size>> pairs = {
      {{64, 48}, {150, 150}}, {{4096, 3}, {1, 3}}, {{5, 7}, {5, 300}}, {{300, 2}, {7, 1}}, {{9, 9}, {9, 9}}};
  for (const auto& [from, to] : pairs) {
    for (int value : {0, 1, 17, 128, 254, 255}) {
      SCOPED_TRACE(std::to_string(from.width) + "x" + std::to_string(from.height) + " -> " +
                   std::to_string(to.width) + "x" + std::to_string(to.height) + " of " + std::to_string(value));
      Raster src(Mode::L, from.width, from.height);
      std::fill_n(src.data(), src.byte_size(), static_cast<std::uint8_t>(value));
      const Raster out = resize_bicubic(src, to);
      const auto predicted = bicubic_uniform(static_cast<std::uint8_t>(value), from, to);
      const bool uniform = std::all_of(out.bytes().begin(), out.bytes().end(),
                                       [&](std::uint8_t v) { return v == out.data()[0]; });
      // Checked in both directions: a prediction must exist when the output has one value
      // throughout, and must be absent when rounding leaves different values.
      ASSERT_EQ(predicted.has_value(), uniform);
      if (predicted) {
        EXPECT_EQ(*predicted, out.data()[0]);
      }
    }
  }
}

}  // namespace
}  // namespace varnello::engine
