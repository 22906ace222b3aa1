// 16-bit, floating-point and OpenEXR sources, 16-bit outputs, resizing at
// 16 bits and determinism across thread counts.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <half.h>
#include <tiffio.h>

#include <cmath>
#include <random>

#include "recipe_support.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

long to16(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 65535;
  return static_cast<long>(std::floor(v * 65535.0 + 0.5));
}

// Every sample of a 16-bit TIFF written by the program, through libtiff.
std::vector<long> read_tiff16(const fs::path& path, int& channels) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) throw std::runtime_error("libtiff cannot open " + path.string());
  // TIFFGetField writes through untyped arguments, so these widths have to match the tags: 32 bits
  // for the dimensions, 16 for the sample counts. A tag that is absent leaves its zero.
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, spp = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  channels = spp;
  std::vector<long> out;
  std::vector<std::uint16_t> line(static_cast<std::size_t>(w) * spp);
  // A file of another depth yields no samples, and a failed row ends the reading early. Either way
  // the result is too short, which the caller's size check catches.
  for (std::uint32_t y = 0; bits == 16 && y < h; ++y) {
    if (TIFFReadScanline(t, line.data(), y, 0) < 0) break;
    out.insert(out.end(), line.begin(), line.end());
  }
  TIFFClose(t);
  return out;
}

// Random 16-bit samples from a fixed seed, with six chosen values put at their own value modulo n.
// For 61 x 17 = 1037 samples, 65535 lands at 204 and 32768 at 621, so none overwrites another. n
// must not be zero, and a small n could make them collide.
std::vector<int> random16(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> v(n);
  for (int& x : v) x = static_cast<int>(gen() % 65536);
  // The extremes and their neighbours, always.
  for (int k : {0, 1, 65534, 65535, 32767, 32768}) v[static_cast<std::size_t>(k) % n] = k;
  return v;
}

// An EXR file of the named channels, each given as floats (HALF, FLOAT) or
// integers (UINT), through the OpenEXR library.
void write_exr(const fs::path& path, int w, int h, const std::vector<std::pair<std::string, Imf::PixelType>>& channels,
               const std::vector<std::vector<double>>& values) {
  Imf::Header header(w, h);
  for (const auto& [name, type] : channels) header.channels().insert(name, Imf::Channel(type));
  Imf::OutputFile file(path.c_str(), header);
  Imf::FrameBuffer fb;
  // The frame buffer keeps bare pointers into these vectors, so they have to live until
  // writePixels has run.
  std::vector<std::vector<half>> halves(channels.size());
  std::vector<std::vector<float>> floats(channels.size());
  std::vector<std::vector<unsigned>> uints(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto& [name, type] = channels[c];
    for (double v : values[c]) {
      halves[c].push_back(half(static_cast<float>(v)));
      floats[c].push_back(static_cast<float>(v));
      uints[c].push_back(static_cast<unsigned>(v));
    }
    // Taken after the loop has filled the vectors, since a push_back could move the data and leave
    // the pointer stale.
    char* base = type == Imf::HALF ? reinterpret_cast<char*>(halves[c].data())
                 : type == Imf::FLOAT ? reinterpret_cast<char*>(floats[c].data())
                                      : reinterpret_cast<char*>(uints[c].data());
    // A half takes 2 bytes; FLOAT and UINT samples take 4.
    const std::size_t size = type == Imf::HALF ? sizeof(half) : 4;
    // The strides are in bytes, from sample to sample and from row to row. For a HALF channel 4
    // wide they are 2 and 8.
    fb.insert(name, Imf::Slice(type, base, size, size * static_cast<std::size_t>(w)));
  }
  file.setFrameBuffer(fb);
  file.writePixels(h);
}

// Each test gets its own fixture object and so its own folder, which lets the tests share names
// such as o.png. Within one test, later runs write over that file.
class WideFormats : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

TEST_F(WideFormats, SixteenBitGrayRoundTripIsBitExact) {
  const int w = 61, h = 17;
  const std::vector<int> v = random16(static_cast<std::size_t>(w * h), 7);
  for (const char* ending : {".png", ".tiff"}) {
    SCOPED_TRACE(ending);
    const std::string in = path(std::string("in16") + ending);
    write_input(in, "I;16", w, h, v);
    const std::string out = path(std::string("out16") + ending);
    // One source fills all four slots, so each input sample must come out four times in a row.
    const Outcome r = pack({"-r", in, "-g", in, "-b", in, "-a", in, "--depth", "16", "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    int channels = 0;
    std::vector<long> samples;
    // The 16-bit TIFF is read through libtiff instead of the Python helper.
    if (std::string(ending) == ".png") {
      const ReadBack img = read_back(out);
      EXPECT_EQ(img.bits, 16);
      channels = img.channels;
      samples = img.samples;
    } else {
      samples = read_tiff16(out, channels);
    }
    // Both checks have to stop the test, as the loop below indexes four samples per pixel.
    ASSERT_EQ(channels, 4);
    ASSERT_EQ(samples.size(), v.size() * 4);
    // Mismatches are counted, so a broken conversion gives one failure instead of up to 4148.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (int c = 0; c < 4; ++c) wrong += samples[4 * i + static_cast<std::size_t>(c)] != v[i];
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(WideFormats, FloatTiffIsClampedAndScaled) {
  // Covers both sides of the range, its exact ends, a value too small to reach 1 at 16 bits, and
  // NaN.
  const std::vector<double> v = {-0.5, 0.0, 1e-6, 0.25, 0.5, 0.7, 1.0, 2.0, std::nan("")};
  write_input(path("f.tiff"), "F", 9, 1, v);
  for (int depth : {16, 8}) {
    SCOPED_TRACE(depth);
    const Outcome r = pack({"-r", path("f.tiff"), "-g", "=0", "-b", "=0", "--depth", std::to_string(depth), "-o", path("o.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const ReadBack img = read_back(path("o.png"));
    // Nine pixels of three channels, the two constants included; the source is at every third
    // sample.
    ASSERT_EQ(img.samples.size(), 27u);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Floats are read as 16-bit samples, and those rounded to 8 bits at depth 8.
      const long wide = to16(static_cast<float>(v[i]));
      // The value is narrowed to float before scaling because that is what the file holds: 0.7 as
      // a float lies just below 0.7 and gives 45874, where the double would give 45875. At depth 8
      // the wide sample is rounded to nearest, so 0.25 goes to 16384 and then to 64.
      EXPECT_EQ(img.samples[3 * i], depth == 16 ? wide : (wide * 255 + 32767) / 65535) << v[i];
    }
  }
}

TEST_F(WideFormats, OpenExrHalfFloatUintAndY) {
  const std::vector<double> a = {0.0, 0.1, 0.25, 0.5, 0.999, 1.0, 3.0, -1.0};
  const std::vector<double> b = {1.0, 0.75, 0.0, 0.3333, 0.6, 0.05, 0.9, 0.2};
  // UINT samples are not scaled: 255 stays 255 at 16 bits, and what exceeds 65535 is capped there.
  const std::vector<double> ids = {0, 1, 2, 255, 256, 65535, 65536, 100000};
  const int w = 4, h = 2;
  write_exr(path("half.exr"), w, h, {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}},
            {a, b, a, b});
  write_exr(path("y.exr"), w, h, {{"Y", Imf::FLOAT}}, {b});
  write_exr(path("ids.exr"), w, h, {{"Y", Imf::UINT}}, {ids});
  // Passes the value through half precision, as writing the file does. This matters at 16 bits:
  // 0.1 becomes about 0.099976 and gives 6552, not 6554.
  const auto half_of = [](double v) { return static_cast<double>(static_cast<float>(half(static_cast<float>(v)))); };

  struct Case {
    std::vector<std::string> args;
    // One function per output channel, from the pixel index to the expected sample. Their number
    // is also the channel count the output must have.
    std::vector<std::function<long(std::size_t)>> expected;
  };
  // The second case names the Y file once without a channel and once with :g, and both must give
  // Y.
  const std::vector<Case> cases = {
      {{"-r", path("half.exr:r"), "-g", path("half.exr:g"), "-b", path("half.exr:b"), "-a", path("half.exr:a")},
       {[&](std::size_t i) { return to16(half_of(a[i])); }, [&](std::size_t i) { return to16(half_of(b[i])); },
        [&](std::size_t i) { return to16(half_of(a[i])); }, [&](std::size_t i) { return to16(half_of(b[i])); }}},
      {{"-r", path("y.exr"), "-g", path("y.exr:g"), "-b", path("ids.exr")},
       {[&](std::size_t i) { return to16(static_cast<float>(b[i])); },
        [&](std::size_t i) { return to16(static_cast<float>(b[i])); },
        [&](std::size_t i) { return static_cast<long>(std::min(ids[i], 65535.0)); }}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--depth", "16", "-o", path("o.png")});
    const Outcome r = pack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const ReadBack img = read_back(path("o.png"));
    const std::size_t ch = c.expected.size();
    ASSERT_EQ(img.channels, static_cast<int>(ch));
    ASSERT_EQ(img.samples.size(), 8 * ch);
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t k = 0; k < ch; ++k) EXPECT_EQ(img.samples[i * ch + k], c.expected[k](i)) << i << " " << k;
    }
  }
  // A Y-only file has no alpha.
  const Outcome r = pack({"-r", path("y.exr:a"), "-o", path("o.png")});
  // Unlike :g, :a is not answered from Y; the run fails instead of filling in an opaque alpha.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("has no a channel"), std::string::npos) << r.err;
}

TEST_F(WideFormats, PlainLinesReadEverySourceRangeAndClipReport) {
  // Heights in metres and a displacement beyond 0..1: -1 and 3 lie outside
  // -0.5..1.5 too, NaN is clipped whatever the range.
  const std::vector<double> v = {-1.0, -0.5, 0.0, 0.25, 0.5, 1.0, 1.5, 3.0, std::nan("")};
  const int w = 9, h = 1;
  write_exr(path("h.exr"), w, h, {{"Y", Imf::FLOAT}}, {v});
  // 32767 and 32768 sit on either side of a rounding step and become 127 and 128 at 8 bits.
  const std::vector<int> g16 = {0, 1, 257, 32767, 32768, 40000, 65534, 65535, 12345};
  write_input(path("rough16.png"), "I;16", w, h, g16);
  // Maps lo..hi onto 0..1 before the usual clamping. With -0.5..1.5, a height of 0.25 becomes
  // 0.375 and then 24576. NaN passes through the arithmetic and ends as 0.
  const auto scaled = [](double x, double lo, double hi) { return to16((x - lo) / (hi - lo)); };
  struct Case {
    std::vector<std::string> args;
    std::function<long(std::size_t)> green;
    int bits;
    // The counts follow from v: outside 0..1 are -1, -0.5, 1.5, 3 and NaN, five in all. With
    // -0.5..1.5 the two limits are inside and three remain.
    std::string note;  // the stderr note, empty for none
  };
  const std::vector<Case> cases = {
      // The page's own command line, its sources beyond the page's.
      {{"-g", path("rough16.png")}, [&](std::size_t i) { return (g16[i] * 255L + 32767) / 65535; }, 8, ""},
      {{"-g", path("h.exr")}, [&](std::size_t i) { return (scaled(v[i], 0, 1) * 255 + 32767) / 65535; }, 8,
       "varnello-pack: note: '" + path("h.exr") + "': 5 floating-point samples outside 0..1 clipped\n"},
      {{"-g", path("h.exr"), "--range", "-0.5:1.5", "--depth", "16"},
       [&](std::size_t i) { return scaled(v[i], -0.5, 1.5); }, 16,
       "varnello-pack: note: '" + path("h.exr") + "': 3 floating-point samples outside -0.5..1.5 clipped\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Traced before the output is appended, while the last argument still tells the cases apart.
    SCOPED_TRACE(args.back());
    args.insert(args.end(), {"-o", path("o.png")});
    const Outcome r = pack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // Compared whole, so the integer source must leave the error output empty.
    EXPECT_EQ(r.err, c.note);
    const ReadBack img = read_back(path("o.png"));
    ASSERT_EQ(img.width, w);
    EXPECT_EQ(img.bits, c.bits);
    // Green alone is given, yet the map has three channels.
    ASSERT_EQ(img.samples.size(), 3u * w);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w); ++i) {
      EXPECT_EQ(img.samples[3 * i + 1], c.green(i)) << i;
      EXPECT_EQ(img.samples[3 * i], 0) << i;  // an empty slot, black
    }
  }
}

TEST_F(WideFormats, AnySizeAndMaxSizeKeepingTheAspect) {
  std::vector<int> ramp;
  // Values run from 0 to 250 and so fit 8 bits. As 251 does not divide the width of 300, each row
  // starts at a different value from the one above.
  for (int i = 0; i < 300 * 120; ++i) ramp.push_back(i % 251);
  write_input(path("wide.png"), "L", 300, 120, ramp);
  struct Case {
    std::vector<std::string> args;
    int width, height;
  };
  // The limit applies after any size asked for and scales both sides alike: 50 x 200 limited to
  // 100 is halved to 25 x 100, and 300 x 120 becomes 100 x 40.
  const std::vector<Case> cases = {
      {{"-g", path("wide.png"), "-s", "37x23"}, 37, 23},
      {{"-g", path("wide.png"), "-r", "=0", "-b", "=0", "--max-size", "100"}, 100, 40},
      {{"-g", path("wide.png"), "-s", "50x200", "--max-size", "100"}, 25, 100},
      // Never scaled up.
      {{"-g", path("wide.png"), "-r", "=0", "-b", "=0", "--max-size", "1000"}, 300, 120},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The last two arguments are the option and its value, such as --max-size 100, so they are
    // read before -o is added.
    SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
    args.insert(args.end(), {"-o", path("o.png")});
    const Outcome r = pack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const ReadBack img = read_back(path("o.png"));
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
  }
}

// The OpenEXR reader is a module found beside the program; a program
// without it still reads every other format, and says what is missing.
TEST_F(WideFormats, OpenExrModuleMissingFailsOnlyTheExrFiles) {
  write_exr(path("y.exr"), 2, 2, {{"Y", Imf::FLOAT}}, {{0.0, 0.25, 0.5, 1.0}});
  write_input(path("g.png"), "L", 2, 2, std::vector<int>{0, 64, 128, 255});
  const fs::path alone = path("alone");
  fs::create_directories(alone);
  // Copies the executable alone, leaving the module behind.
  fs::copy_file(VARNELLO_PACK_BIN, alone / "varnello-pack");
  // Starts the copy directly, because run_pack would start the built program, which has its module
  // next to it.
  const auto run = [&](const std::vector<std::string>& args) {
    return platform::run_process((alone / "varnello-pack").string(), args, platform::Output::Capture);
  };

  const auto exr = run({"-r", path("y.exr:g"), "-o", path("o.png")});
  EXPECT_EQ(exr.status, 1);
  EXPECT_NE(exr.err.find("varnello-openexr.so cannot be loaded"), std::string::npos) << exr.err;
  // The failed run must leave no output behind. The PNG run below then writes to the same path.
  EXPECT_FALSE(fs::exists(path("o.png")));
  const auto png = run({"-r", path("g.png"), "-o", path("o.png")});
  EXPECT_EQ(png.status, 0) << png.err;
  // Beside the program, as in the build folder and the package's own folder.
  EXPECT_EQ(pack({"-r", path("y.exr:g"), "-o", path("o2.png")}).code, 0);
}

TEST_F(WideFormats, SixteenBitResizingAgreesWithPillowWithinOne) {
  // w and h are the source's; size is the argument text for the target, repeated as numbers in tw
  // and th for the helper.
  struct Case {
    int w, h;
    std::string size;
    int tw, th;
  };
  // Enlarging, shrinking, and one axis each way.
  for (const Case& c : std::vector<Case>{{37, 23, "256x256", 256, 256}, {700, 530, "512x256", 512, 256},
                                          {300, 100, "256x256", 256, 256}}) {
    SCOPED_TRACE(c.size + " from " + std::to_string(c.w));
    // Smooth content with sharp steps, so both the kernel and clamping count.
    std::vector<int> v(static_cast<std::size_t>(c.w * c.h));
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        // The wave swings over the full range, 0 to 65535.
        const double s = 32767.5 + 32767.5 * std::sin(x * 0.21) * std::cos(y * 0.17);
        // Blocks of 9 x 7 pixels; those whose block numbers add up to a multiple of three hold a
        // checkerboard of 0 and 65535, the others the wave. A kernel with negative lobes
        // overshoots at such steps, so results beyond the range have to be clamped.
        v[static_cast<std::size_t>(y * c.w + x)] = (x / 9 + y / 7) % 3 == 0 ? 65535 * ((x + y) % 2) : static_cast<int>(s);
      }
    }
    write_input(path("src.png"), "I;16", c.w, c.h, v);
    const Outcome r = pack({"-r", path("src.png"), "-g", "=0", "-b", "=0", "--depth", "16", "-s", c.size, "-o", path("o.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const ReadBack got = read_back(path("o.png"));
    const ReadBack want =
        parse_listing(python_helper({"resize", path("src.png"), std::to_string(c.tw), std::to_string(c.th)}));
    // The reference has one channel and the packed map three, of which red is compared.
    ASSERT_EQ(got.samples.size(), want.samples.size() * 3);
    long worst = 0;
    // Keeps the largest difference over the image, so a failure reports how far off the worst
    // sample is.
    for (std::size_t i = 0; i < want.samples.size(); ++i) worst = std::max(worst, std::labs(got.samples[3 * i] - want.samples[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST_F(WideFormats, SameBytesWithOneThreadAndWithAll) {
  // Large enough, at 990000 samples, to give several threads work to share.
  const int w = 1100, h = 900;
  const std::vector<int> v = random16(static_cast<std::size_t>(w * h), 11);
  write_input(path("big16.png"), "I;16", w, h, v);
  // Between them the runs cover three and four channels, 8 and 16 bits, an inverted channel,
  // constants, and a preset whose smoothness is derived from roughness. Each one also resizes.
  const std::vector<std::vector<std::string>> runs = {
      {"-r", path("big16.png"), "-g", path("big16.png"), "--invert", "g", "-b", "=9", "--depth", "16", "-s", "1024x512"},
      {"-r", path("big16.png"), "-g", "=3", "-b", path("big16.png:g"), "-a", path("big16.png"), "-s", "1024x1024"},
      {"--preset", "hdrp-mask", "--roughness", path("big16.png"), "--ao", path("big16.png"), "-s", "2048x1024"},
  };
  for (const auto& args : runs) {
    for (const char* ending : {".png", ".tiff"}) {
      std::vector<std::string> one = args, all = args;
      one.insert(one.end(), {"-o", path(std::string("one") + ending)});
      all.insert(all.end(), {"-o", path(std::string("all") + ending)});
      // Both runs must succeed before their files are compared. They differ in the thread count, 1
      // against -1, and in the output name.
      ASSERT_EQ(pack(one, 1).code, 0);
      ASSERT_EQ(pack(all, -1).code, 0);
      // Compares whole files and not just samples, so the compressed data and the metadata may not
      // depend on how the work was divided either.
      EXPECT_EQ(read_file(path(std::string("one") + ending)), read_file(path(std::string("all") + ending))) << args[1] << ending;
    }
  }
}

}  // namespace
}  // namespace varnello::testing
