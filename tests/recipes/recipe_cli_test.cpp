// The recipe options and presets of varnello-pack on tiny inputs with
// distinct values in every channel; every expected sample is computed here
// from the inputs' values, not by the program's code.
#include <algorithm>
#include <functional>
#include <map>

#include "recipe_support.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

// Eight pixels are enough for each input to hold its edge values, and width and height differ, so
// swapped dimensions are noticed.
constexpr int W = 4, H = 2, N = W * H;

using Channel = std::function<long(int)>;  // pixel index -> expected sample

// The weights add up to 1000 and the 500 rounds to nearest. The first pixel of rgb.png, (10, 100,
// 200), sums to 84490 and gives 84; a gray pixel keeps its value.
long luma(long r, long g, long b) { return (r * 299 + g * 587 + b * 114 + 500) / 1000; }
// Scales 0..65535 to 0..255, rounding to nearest: 32767 gives 127, 32768 gives 128, and 128 gives
// 0.
long to8(long v) { return (v * 255 + 32767) / 65535; }

// Writes the inputs anew for each test and keeps their values in vectors. The Channel helpers turn
// those values into expected samples, and expect_map runs the program and compares its output with
// them, pixel by pixel.
class Recipes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < N; ++i) {
      // The three channels stay in separate ranges, 10 to 31, 100 to 149 and 200 to 235, so a
      // mixed-up channel cannot give a matching sample.
      rgb_.insert(rgb_.end(), {10 + 3 * i, 100 + 7 * i, 200 + 5 * i});
      // Colour under alpha 0 must come through as it is.
      const int alpha[N] = {0, 0, 50, 100, 150, 200, 255, 0};
      // Pixels 0, 1 and 7 have alpha 0 but colours that are not 0, so a step that multiplies
      // colour by alpha or clears hidden pixels changes samples the tests compare.
      rgba_.insert(rgba_.end(), {30 + i, 60 + 2 * i, 90 + 3 * i, alpha[i]});
      gray_.push_back(5 + 31 * i);
    }
    // Both ends of the 16-bit range, the two values around its middle, and 128, which rounds to 0
    // at 8 bits but would be 128 if only its low byte were kept.
    g16_ = {0, 1, 128, 32767, 32768, 65534, 65535, 12345};
    write_input(dir_ / "rgb.png", "RGB", W, H, rgb_);
    write_input(dir_ / "rgba.png", "RGBA", W, H, rgba_);
    write_input(dir_ / "gray.png", "L", W, H, gray_);
    write_input(dir_ / "g16.png", "I;16", W, H, g16_);
    // Role k holds 20k + 3i + 1 at pixel i, so two roles differ by at least 20 at the same pixel:
    // at pixel 0 ao is 1, roughness 21 and detail 101. A role in the wrong slot therefore shows at
    // every pixel.
    for (std::size_t k = 0; k < ROLES.size(); ++k) {
      std::vector<int> v;
      for (int i = 0; i < N; ++i) v.push_back(static_cast<int>(20 * k) + 3 * i + 1);
      roles_[ROLES[k]] = v;
      write_input(dir_ / (ROLES[k] + ".png"), "L", W, H, v);
    }
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  Channel c(int v) const { return [v](int) { return v; }; }
  // This and the helpers below capture the fixture and read its vectors when called, so a Channel
  // is good only as long as the test object lives. Samples are interleaved: green of pixel 2 is
  // rgb_[7].
  Channel rgb(int ch) const { return [this, ch](int i) { return rgb_[3 * i + ch]; }; }
  Channel rgba(int ch) const { return [this, ch](int i) { return rgba_[4 * i + ch]; }; }
  Channel gray() const { return [this](int i) { return gray_[i]; }; }
  Channel g16() const { return [this](int i) { return g16_[i]; }; }
  Channel role(const std::string& r) const { return [this, r](int i) { return roles_.at(r)[i]; }; }
  // max is the full value at the output's depth and must be 65535 for 16-bit cases. The first gray
  // sample, 5, inverts to 250 at 8 bits.
  static Channel inv(Channel f, long max = 255) { return [f, max](int i) { return max - f(i); }; }
  // 257 maps the 8-bit range onto the whole 16-bit one: 255 becomes 65535 and 5 becomes 1285.
  static Channel wide(Channel f) { return [f](int i) { return f(i) * 257; }; }

  // Runs args with -o OUT and checks every sample and that the file carries
  // no chunk besides IHDR, IDAT and IEND.
  void expect_map(std::vector<std::string> args, const std::vector<Channel>& expected, int bits = 8,
                  const std::string& ending = ".png") {
    // A channel suffix stays in place, so rgb.png:g becomes the full path followed by :g. Options,
    // constants and absolute paths pass through as they are.
    for (std::string& a : args) {
      // Names of the inputs stand for their paths.
      if (a.find(".png") != std::string::npos && !a.starts_with("/")) a = path(a);
    }
    const std::string out = path("out" + ending);
    // Cases with the same ending share one output name. Without the removal, a run that wrote
    // nothing could be judged by the file of the case before it.
    fs::remove(out);
    args.insert(args.end(), {"-o", out});
    const Outcome r = pack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ReadBack img = read_back(out);
    // A failed ASSERT leaves only this helper, so the caller's loop still goes on to its next
    // case. These checks come first because the sample loop relies on the counts.
    ASSERT_EQ(img.width, W);
    ASSERT_EQ(img.height, H);
    ASSERT_EQ(img.channels, static_cast<int>(expected.size()));
    EXPECT_EQ(img.bits, bits);
    // A text, gamma or time chunk in the output would fail here.
    for (const std::string& chunk : img.chunks) {
      EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND" || chunk == "-") << chunk;
    }
    ASSERT_EQ(img.samples.size(), static_cast<std::size_t>(N) * expected.size());
    for (int i = 0; i < N; ++i) {
      for (std::size_t ch = 0; ch < expected.size(); ++ch) {
        EXPECT_EQ(img.samples[i * expected.size() + ch], expected[ch](i)) << "pixel " << i << " channel " << ch;
      }
    }
  }

  // The order counts: SetUp derives each role's values from its index here and names its file
  // after the entry.
  inline static const std::vector<std::string> ROLES = {"ao", "roughness", "metallic", "height", "smoothness", "detail"};
  TempDir dir_;
  std::vector<int> rgb_, rgba_, gray_, g16_;
  std::map<std::string, std::vector<int>> roles_;
};

// Each row gives the arguments and one expected Channel per output channel, so the length of the
// second list also fixes the channel count: three without an alpha slot, four with one.
TEST_F(Recipes, EverySourceFormInvertAlphaAndPreset) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Channel> expected;
    int bits = 8;
  };
  const auto ao = role("ao"), rough = role("roughness"), metal = role("metallic"), height = role("height"),
             smooth = role("smoothness"), detail = role("detail");
  // Slots without a source take the preset's default: 255 for ao, roughness and detail, 0 for
  // metallic, 128 for height and smoothness. At depth 16 a default of 255 becomes 65535. Roughness
  // can fill a smoothness slot, and smoothness a roughness slot, by inversion; when hdrp-mask gets
  // both, smoothness is used. An --invert on top of such a slot cancels the inversion, so
  // hdrp-mask with --invert a gives back the roughness values.
  const std::vector<Case> cases = {
      // Sources: a channel, a colour file's luma, a constant.
      {{"-r", "rgb.png:g", "-g", "rgb.png", "-b", "=7"},
       {rgb(1), [this](int i) { return luma(rgb_[3 * i], rgb_[3 * i + 1], rgb_[3 * i + 2]); }, c(7)}},
      {{"-r", "rgba.png:a", "-g", "rgba.png:r", "-b", "gray.png", "--invert", "rb"},
       {inv(rgba(3)), rgba(0), inv(gray())}},
      // A gray file's r, g and b are its gray value.
      {{"-r", "gray.png:r", "-g", "gray.png:g", "-b", "gray.png:b"}, {gray(), gray(), gray()}},
      {{"-r", "rgba.png:r", "-g", "rgba.png:g", "-b", "rgba.png:b", "-a", "rgba.png:a"},
       {rgba(0), rgba(1), rgba(2), rgba(3)}},
      {{"-r", "=0", "-g", "=255", "-b", "gray.png", "-a", "=128", "--invert", "ra"}, {c(255), c(255), gray(), c(127)}},
      // A 16-bit source at depth 8 is rounded to 8 bits.
      {{"-r", "g16.png", "-g", "g16.png:g", "-b", "=1"}, {[this](int i) { return to8(g16_[i]); },
                                                           [this](int i) { return to8(g16_[i]); }, c(1)}},
      // At depth 16: 16-bit samples as they are, 8-bit ones times 257, constants as given.
      {{"-r", "g16.png", "-g", "gray.png", "-b", "=1000", "--depth", "16"}, {g16(), wide(gray()), c(1000)}, 16},
      {{"-r", "rgba.png:b", "-g", "=65535", "-b", "g16.png", "--invert", "b", "--depth", "16"},
       {wide(rgba(2)), c(65535), inv(g16(), 65535)}, 16},
      // Presets, with every role and with roles missing.
      {{"--preset", "orm", "--ao", "ao.png", "--roughness", "roughness.png", "--metallic", "metallic.png"},
       {ao, rough, metal}},
      {{"--preset", "orm", "--ao", "ao.png"}, {ao, c(255), c(0)}},
      {{"--preset", "orm", "--smoothness", "smoothness.png"}, {c(255), inv(smooth), c(0)}},
      {{"--preset", "orm", "--ao", "rgb.png"},
       {[this](int i) { return luma(rgb_[3 * i], rgb_[3 * i + 1], rgb_[3 * i + 2]); }, c(255), c(0)}},
      {{"--preset", "ordp", "--ao", "ao.png", "--roughness", "roughness.png"}, {ao, rough, c(128)}},
      {{"--preset", "ordp", "--ao", "ao.png", "--roughness", "roughness.png", "--height", "height.png"},
       {ao, rough, height}},
      {{"--preset", "mra", "--ao", "ao.png", "--roughness", "roughness.png", "--metallic", "metallic.png"},
       {metal, rough, ao}},
      {{"--preset", "mra", "--metallic", "metallic.png"}, {metal, c(255), c(255)}},
      {{"--preset", "hdrp-mask", "--roughness", "roughness.png"}, {c(0), c(255), c(255), inv(rough)}},
      {{"--preset", "hdrp-mask", "--metallic", "metallic.png", "--ao", "ao.png", "--detail", "detail.png",
        "--smoothness", "smoothness.png", "--roughness", "roughness.png"},
       {metal, ao, detail, smooth}},
      {{"--preset", "hdrp-mask", "--ao", "ao.png"}, {c(0), ao, c(255), c(128)}},
      {{"--preset", "urp-metallic", "--metallic", "metallic.png", "--roughness", "roughness.png"},
       {metal, c(255), c(0), inv(rough)}},
      {{"--preset", "urp-metallic", "--ao", "ao.png", "--smoothness", "smoothness.png"}, {c(0), ao, c(0), smooth}},
      // Channel options over a preset's slots; --invert after them.
      {{"--preset", "orm", "--ao", "ao.png", "--roughness", "roughness.png", "-b", "=10", "--invert", "g"},
       {ao, inv(rough), c(10)}},
      {{"--preset", "hdrp-mask", "--roughness", "roughness.png", "--invert", "a"}, {c(0), c(255), c(255), rough}},
      {{"--preset", "orm", "--ao", "ao.png", "-a", "rgba.png:a"}, {ao, c(255), c(0), rgba(3)}},
      {{"--preset", "hdrp-mask", "--roughness", "g16.png", "--depth", "16"},
       {c(0), c(65535), c(65535), inv(g16(), 65535)}, 16},
      {{"--preset", "orm", "--ao", "gray.png", "--depth", "16"}, {wide(gray()), c(65535), c(0)}, 16},
  };
  // The trace prints the joined arguments with a failure, since every case fails at the same
  // places in expect_map.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string joined;
    for (const auto& a : cases[k].args) joined += a + " ";
    SCOPED_TRACE(joined);
    expect_map(cases[k].args, cases[k].expected, cases[k].bits);
  }
}

// A plain -r -g -b run is the reference. The same sources given through the orm preset, or with
// the depth of 8 spelled out, must produce the identical file, not merely equal pixels.
TEST_F(Recipes, ThreeChannelRecipesWriteThePagesBytes) {
  // Sizes that differ, so resizing runs too; a colour file read as its luma.
  const auto ramp = [](int n, int step) {
    // The steps used are odd and each file has more than 256 samples, so the wrapped ramp runs
    // through every 8-bit value. With step 7, sample 36 is 252 and sample 37 wraps to 3.
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i * step % 256);
    return v;
  };
  write_input(dir_ / "a.png", "L", 37, 19, ramp(37 * 19, 7));
  write_input(dir_ / "b.png", "L", 20, 30, ramp(20 * 30, 13));
  write_input(dir_ / "c.png", "RGB", 25, 25, ramp(25 * 25 * 3, 5));
  for (const char* ending : {".png", ".jpg", ".tga"}) {
    // No two inputs share a size, so even the default size makes at least two of them go through
    // resizing; 256x256 enlarges all three.
    for (const char* size : {"default", "256x256"}) {
      SCOPED_TRACE(std::string(ending) + " " + size);
      const std::string page = path(std::string("page") + ending);
      ASSERT_EQ(pack({"-r", path("a.png"), "-g", path("b.png"), "-b", path("c.png"), "-s", size, "-o", page}).code, 0);
      const std::vector<std::vector<std::string>> recipes = {
          {"--preset", "orm", "--ao", path("a.png"), "--roughness", path("b.png"), "--metallic", path("c.png")},
          {"-r", path("a.png"), "-g", path("b.png"), "-b", path("c.png"), "--depth", "8"},
      };
      // args is a copy, so adding the size and output leaves the table as it was.
      for (std::vector<std::string> args : recipes) {
        const std::string out = path(std::string("recipe") + ending);
        args.insert(args.end(), {"-s", size, "-o", out});
        const Outcome r = pack(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // Whole files are compared, so encoder settings and metadata count too. On failure,
        // args[0] tells the recipes apart: --preset or -r.
        EXPECT_EQ(read_file(out), read_file(page)) << args[0];
      }
    }
  }
}

// The pixels with alpha 0 must keep their colour in each format. JPEG is not in the list because
// the program refuses alpha for it, as Refusals checks.
TEST_F(Recipes, AlphaInEveryFormatThatHoldsIt) {
  for (const char* ending : {".png", ".tga", ".tiff", ".bmp"}) {
    SCOPED_TRACE(ending);
    expect_map({"-r", "rgba.png:r", "-g", "rgba.png:g", "-b", "rgba.png:b", "-a", "rgba.png:a"},
               {rgba(0), rgba(1), rgba(2), rgba(3)}, 8, ending);
  }
}

// Exit code 2 stands for options that are wrong in themselves or together, 1 for a file that
// cannot be read or written as asked. Each message must hold the given fragment.
TEST_F(Recipes, Refusals) {
  // These two names look like source syntax, a constant and a channel suffix. They exist on disk
  // so that the cases below can tell how the program chooses between the two readings.
  fs::copy_file(dir_ / "gray.png", dir_ / "=odd.png");
  fs::copy_file(dir_ / "gray.png", dir_ / "named.png:g");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {{"-r", path("gray.png"), "-a", "=1", "-o", path("o.jpg")}, 2, "JPEG has no alpha"},
      {{"--preset", "hdrp-mask", "-o", path("o.jpeg")}, 2, "JPEG has no alpha"},
      {{"-r", path("gray.png"), "--depth", "16", "-o", path("o.bmp")}, 2, "--depth 16 writes .png or .tiff"},
      {{"-r", path("gray.png"), "--depth", "16", "-o", path("o.tga")}, 2, "--depth 16"},
      {{"-r", "=256", "-o", path("o.png")}, 2, "0 to 255"},
      {{"-r", "=65536", "--depth", "16", "-o", path("o.png")}, 2, "0 to 65535"},
      {{"-r", "=-1", "-o", path("o.png")}, 2, "=-1"},
      {{"-r", "=odd.png", "-o", path("o.png")}, 2, "=odd.png"},
      {{"--ao", path("ao.png"), "-o", path("o.png")}, 2, "--ao needs --preset"},
      {{"--preset", "orm", "--height", path("height.png"), "-o", path("o.png")}, 2, "no slot for --height"},
      {{"--preset", "gltf", "-o", path("o.png")}, 2, "unknown preset gltf"},
      {{"--invert", "a", "-r", path("gray.png"), "-o", path("o.png")}, 2, "needs an alpha channel"},
      {{"--invert", "rx", "-o", path("o.png")}, 2, "only the letters"},
      {{"--depth", "12", "-o", path("o.png")}, 2, "--depth takes 8 or 16"},
      {{"--preset", "orm", "--white", "r", "-o", path("o.png")}, 2, "--white"},
      {{"-r", path("gray.png") + ":a", "-o", path("o.png")}, 1, "has no a channel"},
      {{"-r", path("rgb.png") + ":a", "--depth", "16", "-o", path("o.png")}, 1, "has no a channel"},
      {{"-r", path("missing.png") + ":r", "-o", path("o.png")}, 1, "cannot open '" + path("missing.png") + "'"},
      // The whole text names a file: that file is meant, and its ending is not an image's.
      {{"-r", path("named.png:g"), "-o", path("o.png")}, 1, "cannot read '" + path("named.png:g") + "': file type not supported"},
      {{"-r", path("gray.gif") + ":r", "-o", path("o.png")}, 1, "cannot read '" + path("gray.gif") + "': file type not supported"},
      {{"-r", "=1", "-o", path("o.gif")}, 1, "cannot write '" + path("o.gif") + "'"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome r = pack(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
  }
  // No refusal may leave an output behind. This has to come before the successful run below, which
  // writes o.png.
  for (const char* name : {"o.png", "o.jpg", "o.jpeg", "o.bmp", "o.tga", "o.gif"}) {
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }
  // Written ./=name, a file whose name starts with "=" is a file.
  const fs::path cwd = fs::current_path();
  // A relative name needs the inputs' directory as the current one. That setting belongs to the
  // whole process, so it is put back right after the run, before a failing check can leave the
  // test.
  fs::current_path(dir_.path());
  const Outcome ok = pack({"-r", "./=odd.png", "-g", "=3", "-o", path("o.png")});
  fs::current_path(cwd);
  EXPECT_EQ(ok.code, 0) << ok.err;
  const ReadBack img = read_back(dir_ / "o.png");
  // Only red and green were given, yet the file has three channels, so red of pixel i is at 3 * i.
  ASSERT_EQ(img.samples.size(), static_cast<std::size_t>(3 * N));
  for (int i = 0; i < N; ++i) EXPECT_EQ(img.samples[3 * i], gray_[i]);
}

// The columns are the preset's name, its R, G, B and A slots and a label. A dash means no alpha
// channel, and 0 is a constant, as in the blue of urp-metallic.
TEST_F(Recipes, ListPresetsPrintsEveryLayout) {
  const auto r = run_pack({"--list-presets"});
  EXPECT_EQ(r.status, 0);
  // The padding is part of each expected text, so a changed column width fails as well. Further
  // presets in the list would not.
  for (const char* line : {"orm           ao         roughness  metallic   -           ORM",
                           "ordp          ao         roughness  height     -           ORDp",
                           "mra           metallic   roughness  ao         -           MRA",
                           "hdrp-mask     metallic   ao         detail     smoothness  MaskMap",
                           "hdrp-detail   albedo     normal.y   smoothness normal.x    DetailMap",
                           "urp-metallic  metallic   ao         0          smoothness  MetallicSmoothness"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  const auto help = run_pack({"--help"});
  for (const char* part : {"--preset orm", "--preset hdrp-mask --roughness", "-a SRC", "--invert", "--depth 8|16",
                           "FILE:C", "=N", "./=name", "--list-presets"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace varnello::testing
