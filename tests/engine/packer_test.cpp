/*
 * Checks how up to three source images, three switches and a size option become one RGB map. The
 * tests climb from small rules to the whole: the size labels and their parsing, the size that wins
 * when none is fixed, the fill of an empty slot, then complete packs. For those, a table row is
 * turned into random sources by make_input, packed by pack_channels, split again by channel_of and
 * compared with the bytes expected_channel works out from the same source. resize_images is also
 * tested alone, for which planes it passes on and which it makes anew. Random pixels come from
 * fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "engine/packer.h"
#include "engine/resample.h"
#include "page_pack.h"

namespace varnello::engine {
namespace {

TEST(BuildResolutions, ExactOptions) {
  // The labels are compared with their trailing spaces, so padding is part of the result: 28
  // characters for the first, 22 for the others.
  const std::vector<std::string> options = build_resolutions();
  const std::vector<std::string> expected = {
      "default                     ", "256*256px             ", "512*256px             ",
      "512*512px             ",       "1024*512px            ", "1024*1024px           ",
      "2048*1024px           ",       "2048*2048px           ", "4096*2048px           ",
      "4096*4096px           ",       "8192*4096px           ", "8192*8192px           ",
  };
  EXPECT_EQ(options, expected);
  ASSERT_EQ(options.size(), 12u);
  EXPECT_EQ(options[0].size(), 28u);
  for (std::size_t i = 1; i < options.size(); ++i) EXPECT_EQ(options[i].size(), 22u) << options[i];
}

TEST(ParseResolution, Accepted) {
  // A label may end in any run of spaces, p and x, in any order, as "64*32xp p" shows. nullopt
  // means that no size is fixed and the inputs decide. Leading zeros are plain decimal, so "007"
  // is 7.
  const std::vector<std::pair<std::string, std::optional<Size>>> cases = {
      {"default", std::nullopt},
      {"default                     ", std::nullopt},
      {"default px", std::nullopt},
      {"1024*512", Size{1024, 512}},
      {"512*256px             ", Size{512, 256}},
      {"64*32xp p", Size{64, 32}},
      {"8192*8192px", Size{8192, 8192}},
      {"007*1", Size{7, 1}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_resolution(text), expected) << '"' << text << '"';

  const std::vector<std::string> options = build_resolutions();
  int width = 256, height = 256;
  // Every fixed label must parse back to its own size. Doubling the width after odd indices and
  // the height after even ones walks the list: 256x256 at 1, 512x256 at 2, 512x512 at 3, up to
  // 8192x8192 at 11. Index 0 is left out because "default" gives no size.
  for (std::size_t i = 1; i < options.size(); ++i) {
    EXPECT_EQ(parse_resolution(options[i]), (Size{width, height})) << options[i];
    (i % 2 ? width : height) *= 2;
  }
}

TEST(ParseResolution, MalformedThrows) {
  // Spaces are accepted only at the end, signs and zero sides not at all, and "px" alone leaves
  // nothing to parse. 2147483648 is one more than a 32-bit int holds. The explicit length 5 keeps
  // the NUL inside the last string, which would otherwise end at "12".
  const std::vector<std::string> cases = {
      "",        "   ",        "px",         "defaults",   "Default",        "default*1", "1024",
      "1024*",   "*512",       "*",          "a*b",        "10 24*512",      "1024 *512", " 1024*512",
      "-5*5",    "5*-5",       "+5*5",       "0*5",        "5*0",            "1*2*3",     "1024*512pz",
      "0x10*16", "1.5*2",      "99999999999*5", "5*2147483648", std::string("12\0*4", 5),
  };
  for (const std::string& text : cases) {
    EXPECT_THROW(parse_resolution(text), std::invalid_argument) << '"' << text << '"';
  }
}

TEST(BlankSlot, ValueAndDefaultSize) {
  EXPECT_EQ(blank_value(false), 0);
  EXPECT_EQ(blank_value(true), 255);
  EXPECT_EQ(BLANK_SIZE, (Size{4096, 4096}));
  struct Case {
    std::vector<Size> sizes;
    // Empty only when there are no sizes to choose from.
    std::optional<Size> smallest;
  };
  // The order is width, then height, never area: 512x2048 beats 1024x16 with 64 times the pixels,
  // and 32x128 beats 64x64 although both have 4096.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{8, 8}}, Size{8, 8}},
      {{BLANK_SIZE, BLANK_SIZE, BLANK_SIZE}, BLANK_SIZE},
      {{{8192, 8192}, BLANK_SIZE, BLANK_SIZE}, BLANK_SIZE},
      // Width decides first: a narrow tall source wins over a wide short one.
      {{{512, 2048}, {1024, 16}, BLANK_SIZE}, Size{512, 2048}},
      {{BLANK_SIZE, {300, 10}, {300, 5}}, Size{300, 5}},
      {{{64, 64}, {64, 64}, {32, 128}}, Size{32, 128}},
  };
  for (const Case& c : cases) EXPECT_EQ(smallest_size(c.sizes), c.smallest) << c.sizes.size() << " sizes";
}

TEST(CreateBlankImage, FillsBySwitch) {
  for (auto [sw, value] : {std::pair{0, 0}, std::pair{1, 255}}) {
    const Raster plane = create_blank_image(sw);
    EXPECT_EQ(plane.mode(), Mode::L);
    EXPECT_EQ(plane.size(), (Size{4096, 4096}));
    EXPECT_EQ(std::count(plane.bytes().begin(), plane.bytes().end(), value), 4096 * 4096);
  }
}

// ---- packing -------------------------------------------------------------

struct Input {
  Mode mode;
  Size size;
};

// Random pixels; bilevel images hold 0/255, palette images a random palette.
Raster make_input(const Input& in, unsigned seed) {
  Raster r(in.mode, in.size.width, in.size.height);
  std::mt19937 rng(seed);
  std::uint8_t* d = r.data();
  const std::size_t n = r.byte_size();
  // Each 32-bit draw fills four bytes, lowest first. The k bound handles sizes that are no
  // multiple of four: 67x45 is 3015 bytes, so the last draw, at 3012, gives only three.
  for (std::size_t i = 0; i < n; i += 4) {
    const auto v = static_cast<std::uint32_t>(rng());
    for (std::size_t k = 0; k < 4 && i + k < n; ++k) d[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  if (in.mode == Mode::Bilevel) {
    // The low bit of each random byte picks the value, so both occur about equally often.
    for (std::size_t i = 0; i < n; ++i) d[i] = d[i] & 1 ? 255 : 0;
  }
  // The palette is drawn after the pixels from the same generator, so one seed fixes both.
  if (in.mode == Mode::P || in.mode == Mode::PA) {
    for (auto& v : r.palette()) v = static_cast<std::uint8_t>(rng());
  }
  return r;
}

// What one output channel must hold.
enum class Expect {
  Black,     // uniform 0
  White,     // uniform 255
  Same,      // the source bytes themselves (an "L" or bilevel source of the output size)
  Luma,      // BT.601 luma of the source's first three channels, alpha ignored
  Resized,   // the source's gray plane resampled bicubic to the output size
};

struct PackCase {
  const char* name;
  // An input of nullopt is an empty slot. The switches matter for those slots only, which is why
  // the alpha case can turn all three on and still expect luma.
  std::array<std::optional<Input>, 3> inputs;
  std::array<int, 3> switches;
  std::string option;
  Size size;
  std::array<Expect, 3> expect;
};

std::vector<std::uint8_t> channel_of(const Raster& rgb, int c) {
  // The image must be interleaved with three bytes per pixel, and c must be 0 to 2.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rgb.width()) * rgb.height());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = rgb.data()[3 * i + c];
  return out;
}

// src may be null for Black and White only; the other kinds read it. Same returns as many bytes as
// the source has, whatever size says, so the caller checks the length before comparing.
std::vector<std::uint8_t> expected_channel(Expect e, const Raster* src, Size size) {
  const std::size_t n = static_cast<std::size_t>(size.width) * size.height;
  switch (e) {
    case Expect::Black: return std::vector<std::uint8_t>(n, 0);
    case Expect::White: return std::vector<std::uint8_t>(n, 255);
    case Expect::Same: return {src->data(), src->data() + src->byte_size()};
    case Expect::Luma: {
      std::vector<std::uint8_t> out(n);
      // Stepping by the source's own channel count skips alpha: an RGBA pixel moves p by four
      // while three bytes are read.
      const int ch = src->channels();
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = src->data() + i * ch;
        // The weights add up to 1000 and the 500 rounds to nearest: (0, 0, 5) gives 570 + 500 =
        // 1070, so 1 instead of 0. White gives 255500 / 1000 = 255, so the result fits a byte.
        out[i] = static_cast<std::uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
      }
      return out;
    }
    case Expect::Resized: {
      // Gray comes first and resizing second. The CMYK case uses this kind even at an unchanged
      // size, since Luma would take its first three bytes for r, g and b.
      const Raster gray = src->mode() == Mode::L ? src->clone() : to_gray(*src);
      const Raster r = resize_bicubic(gray, size);
      return {r.data(), r.data() + r.byte_size()};
    }
  }
  return {};
}

TEST(PackChannels, Cases) {
  using E = Expect;
  const std::string fixed = build_resolutions()[2];  // "512*256px" with its padding
  const std::vector<PackCase> cases = {
      {"nothing loaded, all black", {}, {0, 0, 0}, "default", {4096, 4096}, {E::Black, E::Black, E::Black}},
      {"nothing loaded, green switch on", {}, {0, 1, 0}, "default", {4096, 4096}, {E::Black, E::White, E::Black}},
      {"green 1024 decides, blanks follow",
       {std::nullopt, Input{Mode::L, {1024, 1024}}, std::nullopt}, {1, 0, 0}, "default", {1024, 1024},
       {E::White, E::Same, E::Black}},
      {"red 8192 shrinks to the blank planes",
       {Input{Mode::L, {8192, 8192}}, std::nullopt, std::nullopt}, {0, 1, 0}, "default", {4096, 4096},
       {E::Resized, E::White, E::Black}},
      {"width decides before pixel count",
       {Input{Mode::L, {2048, 8192}}, std::nullopt, std::nullopt}, {0, 0, 1}, "default", {2048, 8192},
       {E::Same, E::Black, E::White}},
      {"equal widths, smallest height",
       {Input{Mode::L, {1000, 500}}, Input{Mode::L, {1000, 400}}, Input{Mode::L, {1000, 600}}}, {0, 0, 0},
       "default", {1000, 400}, {E::Resized, E::Same, E::Resized}},
      {"equal sizes pass through; bilevel stays 0/255",
       {Input{Mode::Bilevel, {67, 45}}, Input{Mode::L, {67, 45}}, Input{Mode::RGB, {67, 45}}}, {0, 0, 0},
       "default", {67, 45}, {E::Same, E::Same, E::Luma}},
      {"alpha has no influence",
       {Input{Mode::RGBA, {31, 20}}, Input{Mode::RGBA, {31, 20}}, Input{Mode::RGBA, {31, 20}}}, {1, 1, 1},
       "default", {31, 20}, {E::Luma, E::Luma, E::Luma}},
      {"fixed option overrides the inputs",
       {Input{Mode::L, {64, 48}}, Input{Mode::P, {700, 300}}, std::nullopt}, {0, 0, 1}, fixed, {512, 256},
       {E::Resized, E::Resized, E::White}},
      {"fixed option equal to the input size copies it",
       {Input{Mode::L, {512, 256}}, std::nullopt, Input{Mode::CMYK, {512, 256}}}, {0, 1, 0}, fixed, {512, 256},
       {E::Same, E::White, E::Resized}},
  };
  // The seed grows with every loaded input, so sources of equal mode and size still differ and a
  // swap of two channels shows.
  unsigned seed = 1;
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // sources owns the images and channels points into it, so both live until the comparisons are
    // done. A pointer left null tells pack_channels that the slot is empty.
    std::array<std::optional<Raster>, 3> sources;
    std::array<const Raster*, 3> channels{};
    for (int i = 0; i < 3; ++i) {
      if (c.inputs[i]) {
        sources[i] = make_input(*c.inputs[i], seed++);
        channels[i] = &*sources[i];
      }
    }
    const Raster out = pack_channels(channels, c.switches, c.option);
    // Mode and size stop the case when wrong, because channel_of relies on three bytes per pixel.
    ASSERT_EQ(out.mode(), Mode::RGB);
    ASSERT_EQ(out.size(), c.size);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(CHANNELS[i]));
      const auto expected = expected_channel(c.expect[i], channels[i], c.size);
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.size.width) * c.size.height);
      EXPECT_TRUE(channel_of(out, i) == expected);
    }
    // Checked apart from the expected bytes: a bilevel source that passes through must bring no
    // gray between 0 and 255.
    if (c.inputs[0] && c.inputs[0]->mode == Mode::Bilevel) {
      for (std::uint8_t v : channel_of(out, 0)) ASSERT_TRUE(v == 0 || v == 255);
    }
  }
}

TEST(ResizeImages, PassesPlanesThroughWhenSizesAgree) {
  const Raster a = make_input({Mode::L, {40, 30}}, 7);
  const Raster b = make_input({Mode::L, {40, 30}}, 8);
  const Raster c = make_input({Mode::L, {40, 30}}, 9);
  for (const char* option : {"default", "40*30px"}) {
    SCOPED_TRACE(option);
    const auto planes = resize_images({Plane(a), Plane(b), Plane(c)}, parse_resolution(option));
    // Equal addresses prove that the plane is still the caller's raster and not a copy with the
    // same pixels. The sources must therefore outlive the planes.
    EXPECT_EQ(&planes[0].get(), &a);
    EXPECT_EQ(&planes[1].get(), &b);
    EXPECT_EQ(&planes[2].get(), &c);
  }
  // Only the plane of another size is resampled.
  const Raster small = make_input({Mode::L, {40, 20}}, 10);
  const auto planes = resize_images({Plane(a), Plane(small), Plane(c)}, Size{40, 20});
  // owns() is true for a plane that holds a newly made raster. The middle one already has the
  // target size and stays borrowed.
  EXPECT_TRUE(planes[0].owns());
  EXPECT_EQ(&planes[1].get(), &small);
  EXPECT_TRUE(planes[2].owns());
  for (const Plane& p : planes) EXPECT_EQ(p.get().size(), (Size{40, 20}));
}

TEST(ResizeImages, DefaultTakesLexicographicMinimum) {
  // The smallest size stands in each position in turn, alone or tied, so the choice cannot depend
  // on the slot. 30x90 wins over 40x40 by width despite 2700 pixels against 1600.
  const std::vector<std::pair<std::array<Size, 3>, Size>> cases = {
      {{Size{30, 90}, Size{40, 40}, Size{40, 40}}, Size{30, 90}},
      {{Size{40, 40}, Size{30, 90}, Size{40, 40}}, Size{30, 90}},
      {{Size{40, 40}, Size{40, 40}, Size{30, 90}}, Size{30, 90}},
      {{Size{20, 50}, Size{20, 40}, Size{20, 60}}, Size{20, 40}},
      {{Size{20, 40}, Size{20, 40}, Size{20, 60}}, Size{20, 40}},
      {{Size{20, 60}, Size{20, 40}, Size{20, 40}}, Size{20, 40}},
  };
  for (const auto& [sizes, expected] : cases) {
    std::array<Raster, 3> rasters;
    for (int i = 0; i < 3; ++i) rasters[i] = make_input({Mode::L, sizes[i]}, 20u + i);
    const auto planes = resize_images({Plane(rasters[0]), Plane(rasters[1]), Plane(rasters[2])}, std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(planes[i].get().size(), expected) << expected.width << "x" << expected.height;
  }
}

}  // namespace
}  // namespace varnello::engine

namespace varnello::engine {
namespace {

// Empty slots are made at the target size directly when filtering a blank
// plane cannot change it; the result must be what filtering would give.
TEST(PackChannels, BlankPlanesEqualFilteredBlanks) {
  // The sizes shrink both sides, grow one while shrinking the other, change just one side, or keep
  // the blank's 4096x4096.
  for (const char* option : {"1*1", "3*4097", "8192*4096px", "4095*4096", "4096*17", "default"}) {
    SCOPED_TRACE(option);
    const Raster out = pack_channels({nullptr, nullptr, nullptr}, {0, 1, 1}, option);
    const Size size = parse_resolution(option).value_or(Size{4096, 4096});
    ASSERT_EQ(out.size(), size);
    // sw serves as switch value and channel index at once: channel 0 was packed with switch 0 and
    // channel 1 with switch 1.
    for (int sw : {0, 1}) {
      const Raster expected = resize_bicubic(create_blank_image(sw), size);
      EXPECT_TRUE(channel_of(out, sw) == std::vector<std::uint8_t>(expected.data(), expected.data() + expected.byte_size()));
    }
  }
}

}  // namespace
}  // namespace varnello::engine
