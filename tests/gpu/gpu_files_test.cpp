// varnello-pack and its batch writing .dds and .ktx2 files, read back by
// OpenImageIO, the zstd program and astcenc: formats chosen by the map,
// quality floors on texture-like content, mip chains, thread counts and
// the usage errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "files.h"
#include "gpu_reader.h"
#include "image/codec.h"
#include "image/wide.h"
#include "pack_program.h"
#include "temp_dir.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;
using testing::run_pack;

// Value noise over a few octaves and a grain: a channel as scanned
// surfaces have them. Written as gray RGB, read back as its gray value.
Raster texture(Size size, unsigned seed) {
  const auto hash = [seed](int x, int y) {
    std::uint32_t h = (static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u) ^ (seed * 2246822519u);
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>(h >> 8) / double(1 << 24);
  };
  Raster r(Mode::RGB, size.width, size.height);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      double v = 0, amp = 0.5;
      for (int cell = 32; cell >= 2; cell /= 2, amp *= 0.6) {
        const double fx = double(x) / cell, fy = double(y) / cell;
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        const double tx = fx - ix, ty = fy - iy;
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double top = hash(ix, iy) * (1 - sx) + hash(ix + 1, iy) * sx;
        const double bottom = hash(ix, iy + 1) * (1 - sx) + hash(ix + 1, iy + 1) * sx;
        v += amp * (top * (1 - sy) + bottom * sy);
      }
      v += (hash(x + 7919, y + 104729) - 0.5) * 0.04;
      const auto g = static_cast<std::uint8_t>(std::clamp(v * 255.0, 0.0, 255.0));
      for (int c = 0; c < 3; ++c) r.row(y)[x * 3 + c] = g;
    }
  }
  return r;
}

class GpuFiles : public ::testing::Test {
 protected:
  static constexpr Size SIZE{301, 203};  // not a multiple of 4 either way
  void SetUp() override {
    for (int i = 0; i < 4; ++i) image::save_image(texture(SIZE, static_cast<unsigned>(i + 1)), source(i));
  }
  fs::path source(int i) const { return dir / ("role" + std::to_string(i) + ".png"); }
  // The channel options for the first `n` sources, alpha from the fourth.
  std::vector<std::string> channels(int n) const {
    std::vector<std::string> args;
    const char* opts[] = {"-r", "-g", "-b", "-a"};
    for (int i = 0; i < n; ++i) args.insert(args.end(), {opts[i], source(i).string()});
    return args;
  }
  // The same map as a PNG, decoded: what the GPU file is scored against.
  Raster reference(int n) {
    std::vector<std::string> args = channels(n);
    const fs::path png = dir / ("reference" + std::to_string(n) + ".png");
    args.insert(args.end(), {"-o", png.string()});
    const auto r = run_pack(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return image::load_image(png);
  }
  testing::ReadFile pack(int n, std::vector<std::string> extra, const std::string& name, int threads = 0) {
    std::vector<std::string> args = channels(n);
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", (dir / name).string()});
    const auto r = run_pack(args, threads);
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::read_gpu_file(dir / name, dir / (name + ".read"));
  }
  testing::TempDir dir;
};

TEST_F(GpuFiles, FormatsFollowTheMapAndHoldTheirFloors) {
  struct Row {
    int sources;
    std::vector<std::string> options;
    int channels;  // that OpenImageIO decodes: which format was written
    double floor;  // dB over the map's channels
  };
  // Floors a little under what the encoders reach on this content; BC4
  // on a texture channel has a floor of its own.
  const Row rows[] = {
      {1, {}, 1, 44.0},            // BC4 by default
      {2, {}, 2, 46.0},            // BC5 by default
      {3, {}, 4, 38.0},            // BC7 by default
      {3, {"--gpu", "bc1"}, 4, 34.0},
      {4, {"--gpu", "bc3"}, 4, 35.0},
      {4, {}, 4, 35.5},            // BC7 with alpha
  };
  int at = 0;
  for (const Row& row : rows) {
    const std::string name = "map" + std::to_string(at++) + ".dds";
    const Raster ref = reference(row.sources);
    const testing::ReadFile read = pack(row.sources, row.options, name);
    ASSERT_FALSE(read.levels.empty()) << name;
    const testing::ReadLevel& top = read.levels[0];
    ASSERT_EQ(top.size, SIZE) << name;
    EXPECT_EQ(top.channels, row.channels) << name;
    const int compared = std::min(row.sources, top.channels);
    const double db = testing::psnr(ref.data(), ref.channels(), top.data.data(), top.channels,
                                    static_cast<std::size_t>(SIZE.width) * SIZE.height, compared);
    EXPECT_GE(db, row.floor) << name;
  }
}

TEST_F(GpuFiles, MipChainHalvesDownToOnePixel) {
  const testing::ReadFile read = pack(3, {"--gpu", "bc1"}, "chain.dds");
  const std::vector<Size> expected = {{301, 203}, {150, 101}, {75, 50}, {37, 25}, {18, 12},
                                      {9, 6},     {4, 3},     {2, 1},   {1, 1}};
  ASSERT_EQ(read.levels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(read.levels[i].size, expected[i]) << i;
  // Level 1 is the map filtered down: close to a 2x2 mean of it.
  const Raster ref = reference(3);
  const testing::ReadLevel& l1 = read.levels[1];
  std::vector<std::uint8_t> mean(static_cast<std::size_t>(l1.size.width) * l1.size.height * 3);
  for (int y = 0; y < l1.size.height; ++y) {
    for (int x = 0; x < l1.size.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int j = 0; j < 2; ++j) {
          for (int i = 0; i < 2; ++i) s += ref.row(2 * y + j)[(2 * x + i) * 3 + c];
        }
        mean[(static_cast<std::size_t>(y) * l1.size.width + x) * 3 + c] = static_cast<std::uint8_t>((s + 2) / 4);
      }
    }
  }
  EXPECT_GE(testing::psnr(mean.data(), 3, l1.data.data(), l1.channels, mean.size() / 3, 3), 30.0);

  const testing::ReadFile one = pack(3, {"--gpu", "bc1", "--mips", "none"}, "one.dds");
  EXPECT_EQ(one.levels.size(), 1u);
}

TEST_F(GpuFiles, SameBytesForAnyThreadCount) {
  for (const char* format : {"bc1", "bc3", "bc5", "bc7", "astc4x4"}) {
    std::vector<std::vector<std::uint8_t>> files;
    for (int threads : {1, 3, 8}) {
      // As many channels as the format holds.
      const std::string f = format;
      std::vector<std::string> args = channels(f == "bc5" ? 2 : f == "bc1" ? 3 : 4);
      const fs::path out = dir / (f + "_" + std::to_string(threads) + (f == "astc4x4" ? ".ktx2" : ".dds"));
      args.insert(args.end(), {"--gpu", format, "-o", out.string()});
      const auto r = run_pack(args, threads);
      ASSERT_EQ(r.status, 0) << r.err;
      files.push_back(testing::file_bytes(out));
    }
    EXPECT_EQ(files[0], files[1]) << format;
    EXPECT_EQ(files[0], files[2]) << format;
  }
}

// A packed map's PNG, large enough to be inflated a piece at a time, its
// channels unrelated; and the same pixels as a TGA, which is read whole.
void write_large_map(const fs::path& png, const fs::path& tga) {
  const Size size{1200, 1200};
  Raster map(Mode::RGB, size.width, size.height);
  for (int c = 0; c < 3; ++c) {
    const Raster t = texture(size, static_cast<unsigned>(c + 11));
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) map.row(y)[x * 3 + c] = t.row(y)[x * 3];
    }
  }
  image::save_image(map, png);
  image::save_image(map, tga);
}

// The blocks are encoded from the top of the map while the bottom of its
// PNG sources is still being read: the file is the one the sources read
// whole give, for every format, with levels or without, on any thread count.
TEST_F(GpuFiles, SourcesStillBeingReadGiveTheFileOfSourcesReadWhole) {
  write_large_map(dir / "map.png", dir / "map.tga");
  const Raster gray = image::load_gray(dir / "map.png");
  image::save_gray(gray.clone(), dir / "gray.png");
  image::save_gray(gray.clone(), dir / "gray.tiff");
  const auto of = [&](const char* file) { return (dir / file).string(); };
  using Options = std::vector<std::string>;
  const struct {
    const char* what;
    Options png, tga;  // the same map's channels from each
    std::vector<Options> settings;
  } maps[] = {
      {"one file's channels", {"-r", of("map.png") + ":r", "-g", of("map.png") + ":g", "-b", of("map.png") + ":b"},
       {"-r", of("map.tga") + ":r", "-g", of("map.tga") + ":g", "-b", of("map.tga") + ":b"},
       {{"--gpu", "bc7"}, {"--gpu", "bc1", "--mips", "none"}}},
      {"a gray file and a channel, side by side", {"-r", of("gray.png"), "-g", of("map.png") + ":b"},
       {"-r", of("gray.tiff"), "-g", of("map.tga") + ":b"}, {{"--gpu", "bc5"}, {"--gpu", "bc7", "--mips", "none"}}},
  };
  for (const auto& map : maps) {
    for (const auto& setting : map.settings) {
      for (const int threads : {1, 0}) {
        SCOPED_TRACE(std::string(map.what) + " " + setting[1] + (setting.size() > 2 ? " one level" : "") + " threads " +
                     std::to_string(threads));
        std::vector<std::vector<std::uint8_t>> files;
        for (const auto* sources : {&map.png, &map.tga}) {
          std::vector<std::string> args = *sources;
          args.insert(args.end(), setting.begin(), setting.end());
          args.insert(args.end(), {"-o", of("out.dds")});
          const auto r = run_pack(args, threads);
          ASSERT_EQ(r.status, 0) << r.err;
          files.push_back(testing::file_bytes(dir / "out.dds"));
        }
        EXPECT_TRUE(files[0] == files[1]);
      }
    }
  }
}

// A source whose data fails part way fails the pack as that source's
// fault, and leaves no file and no temporary behind.
TEST_F(GpuFiles, ASourceFailingPartWayIsTheInputsFailure) {
  write_large_map(dir / "map.png", dir / "map.tga");
  const std::vector<std::uint8_t> whole = testing::file_bytes(dir / "map.png");
  testing::write_file(dir / "cut.png", std::span<const std::uint8_t>(whole.data(), whole.size() * 3 / 5));
  const auto of = [&](const char* file) { return (dir / file).string(); };
  const std::vector<std::vector<std::string>> lines = {
      {"-r", of("cut.png") + ":r", "-g", of("cut.png") + ":g", "-b", of("cut.png") + ":b"},
      {"-r", of("map.png") + ":r", "-g", of("cut.png") + ":g"},
  };
  for (const auto& line : lines) {
    std::vector<std::string> args = line;
    args.insert(args.end(), {"--gpu", "bc7", "-o", of("out.dds")});
    const auto r = run_pack(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cut.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().extension() == ".dds" || entry.path().extension() == ".tmp") << entry.path();
    }
  }
}

TEST_F(GpuFiles, UsageErrorsNameTheFormatAndTheMap) {
  struct Row {
    int sources;
    std::vector<std::string> options;
    std::string out;
    std::string message;
  };
  const Row rows[] = {
      {4, {"--gpu", "bc4"}, "x.dds", "BC4 holds one channel; the map has four (RGBA)"},
      {3, {"--gpu", "bc5"}, "x.dds", "BC5 holds two channels; the map has three (RGB)"},
      {4, {"--gpu", "bc1"}, "x.ktx2", "BC1 holds three channels; the map has four (RGBA)"},
      {3, {"--gpu", "astc4x4"}, "x.dds", "ASTC 4x4 is written to .ktx2 files only"},
      {3, {"--zstd"}, "x.dds", "zstd supercompression is for .ktx2 files"},
      {3, {"--gpu", "bc9"}, "x.dds", "unknown --gpu format bc9"},
      {3, {"--mips", "some"}, "x.dds", "--mips takes full or none"},
      {3, {"--gpu", "bc7"}, "x.png", "--gpu needs a .dds or .ktx2 output"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = channels(row.sources);
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {"-o", (dir / row.out).string()});
    const auto r = run_pack(args);
    EXPECT_EQ(r.status, 2) << row.message;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / row.out)) << row.message;
  }
}

TEST_F(GpuFiles, Ktx2HoldsTheSameBlocksAndAstc) {
  // BC7 levels, zstd-compressed: once inflated by zstd, the blocks the DDS
  // (which OpenImageIO decodes) holds.
  const testing::ReadFile ktx = pack(3, {"--zstd"}, "map.ktx2");
  EXPECT_EQ(ktx.vk_format, 145);  // VK_FORMAT_BC7_UNORM_BLOCK
  EXPECT_EQ(ktx.scheme, 2);
  EXPECT_EQ(ktx.transfer, 1);     // linear
  ASSERT_EQ(ktx.levels.size(), 9u);
  pack(3, {}, "map.dds");
  const std::vector<std::uint8_t> dds = testing::file_bytes(dir / "map.dds");
  const std::size_t header = 4 + 124 + 20;
  ASSERT_GE(dds.size(), header + ktx.levels[0].data.size());
  EXPECT_TRUE(std::equal(ktx.levels[0].data.begin(), ktx.levels[0].data.end(), dds.begin() + header));

  const Raster ref = reference(3);
  for (const auto& [format, vk, floor] : {std::tuple{"astc4x4", 157, 38.0}, std::tuple{"astc8x8", 171, 28.0}}) {
    const testing::ReadFile astc = pack(3, {"--gpu", format}, std::string(format) + ".ktx2");
    EXPECT_EQ(astc.vk_format, vk);
    EXPECT_EQ(astc.transfer, 1);
    ASSERT_EQ(astc.astc.size, SIZE) << format;
    EXPECT_GE(testing::psnr(ref.data(), 3, astc.astc.data.data(), 4, static_cast<std::size_t>(SIZE.width) * SIZE.height, 3), floor)
        << format;
  }
}

// The ASTC encoder is a module found beside the program; a program without
// it writes every other GPU format, and says what is missing.
TEST_F(GpuFiles, AstcModuleMissingFailsOnlyTheAstcOutputs) {
  const fs::path alone = dir / "alone";
  fs::create_directories(alone);
  fs::copy_file(VARNELLO_PACK_BIN, alone / "varnello-pack");
  const auto run = [&](const char* format, const char* name) {
    std::vector<std::string> args = channels(3);
    args.insert(args.end(), {"--gpu", format, "-o", (dir / name).string()});
    return platform::run_process((alone / "varnello-pack").string(), args, platform::Output::Capture);
  };
  const auto astc = run("astc4x4", "alone.ktx2");
  EXPECT_EQ(astc.status, 1);
  EXPECT_NE(astc.err.find("varnello-astc.so cannot be loaded"), std::string::npos) << astc.err;
  EXPECT_FALSE(fs::exists(dir / "alone.ktx2"));
  const auto bc7 = run("bc7", "alone.ktx2");
  EXPECT_EQ(bc7.status, 0) << bc7.err;
  EXPECT_TRUE(fs::exists(dir / "alone.ktx2"));
}

TEST_F(GpuFiles, BatchWritesDdsWithMipChains) {
  const fs::path set = dir / "textures";
  fs::create_directories(set);
  fs::copy_file(source(0), set / "rock_AO.png");
  fs::copy_file(source(1), set / "rock_Roughness.png");
  fs::copy_file(source(2), set / "rock_Metallic.png");
  const auto r = run_pack({"batch", "--preset", "orm", "--out", "{dir}/{set}_{preset}.dds", "--quiet", set.string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const fs::path out = set / "rock_ORM.dds";
  ASSERT_TRUE(fs::exists(out));
  const testing::ReadFile read = testing::read_gpu_file(out, dir / "batch.read");
  EXPECT_EQ(read.levels.size(), 9u);
  EXPECT_EQ(read.levels[0].channels, 4);  // BC7
}

TEST_F(GpuFiles, NormalsAreUnitLengthInEveryLevel) {
  // Columns tilted (X 0.8, Z 0.6) and flat (X 0, Z 1) in turn: filtered as
  // vectors and made unit length, level 1's X is 0.4 / |(0.4, 0, 0.8)| =
  // 0.447, stored 184; left short it would be 0.4, stored 178.
  Raster normals(Mode::RGB, 64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = normals.row(y) + x * 3;
      p[0] = x % 2 ? 230 : 128, p[1] = 128, p[2] = x % 2 ? 204 : 255;
    }
  }
  image::save_image(normals, dir / "normal.png");
  const auto r = run_pack({"--preset", "hdrp-detail", "--normal", (dir / "normal.png").string(), "-o",
                           (dir / "detail.dds").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const testing::ReadFile read = testing::read_gpu_file(dir / "detail.dds", dir / "detail.read");
  ASSERT_GE(read.levels.size(), 2u);
  const testing::ReadLevel& l1 = read.levels[1];
  ASSERT_EQ(l1.channels, 4);
  double sum = 0;
  const std::size_t pixels = static_cast<std::size_t>(l1.size.width) * l1.size.height;
  for (std::size_t i = 0; i < pixels; ++i) sum += l1.data[i * 4 + 3];  // A holds the normal's X
  EXPECT_NEAR(sum / double(pixels), 184.5, 2.0);
}

TEST_F(GpuFiles, OnePixelMap) {
  image::save_image(texture({1, 1}, 9), dir / "dot.png");
  const auto r = run_pack({"-r", (dir / "dot.png").string(), "-g", (dir / "dot.png").string(), "-b",
                           (dir / "dot.png").string(), "-o", (dir / "dot.dds").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const testing::ReadFile read = testing::read_gpu_file(dir / "dot.dds", dir / "dot.read");
  ASSERT_EQ(read.levels.size(), 1u);
  EXPECT_EQ(read.levels[0].size, (Size{1, 1}));
}

}  // namespace
}  // namespace varnello
