// Runs the built varnello-pack on files written here and checks exit codes,
// messages and the images it writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "pack/page_job.h"
#include "engine/packer.h"
#include "image/codec.h"
#include "pack_program.h"
#include "temp_dir.h"
#include "varnello/version.h"

namespace fs = std::filesystem;

namespace varnello {
namespace {

const std::string FILE_TYPE = "File type not supported: This file type is not supported\n";
const std::string UNSUPPORTED_MODE =
    "Image loading error: This image has an unsupported color format, supported formats are:\n"
    "1-Bit, Grayscale, Palletized, CMYK, RGB\n";
const std::string BAD_OUTPUT = "Couldn't save your image: Image extension not supported or not specified\n";

// A minimal PNG: one IDAT, filter 0 on every row. Enough to make inputs of
// any bit depth and colour type, including ones the program must refuse.
void write_png(const fs::path& path, int width, int height, int bit_depth, int colour_type,
               const std::vector<std::uint8_t>& rows_without_filter_byte) {
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  };
  std::string file = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const char* type, const std::string& data) {
    be32(file, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    file += body;
    be32(file, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(width));
  be32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += {static_cast<char>(bit_depth), static_cast<char>(colour_type), 0, 0, 0};
  chunk("IHDR", ihdr);
  const std::size_t row = rows_without_filter_byte.size() / static_cast<std::size_t>(height);
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rows_without_filter_byte.begin() + static_cast<std::ptrdiff_t>(y * row),
               rows_without_filter_byte.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  testing::write_file(path, file);
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class PackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // 16x8 gray ramp, and the same size at 16 bits, which must be refused.
    for (int i = 0; i < 16 * 8; ++i) gray_.push_back(static_cast<std::uint8_t>(i * 2));
    write_png(dir_ / "gray.png", 16, 8, 8, 0, gray_);
    std::vector<std::uint8_t> wide(16 * 8 * 2, 0x80);
    write_png(dir_ / "gray16.png", 16, 8, 16, 0, wide);
  }
  Outcome run(const std::vector<std::string>& args) {
    const auto r = testing::run_pack(args);
    return Outcome{r.status, r.out, r.err};
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  testing::TempDir dir_;
  std::vector<std::uint8_t> gray_;
};

TEST_F(PackCli, HelpAndVersion) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: varnello-pack", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "varnello-pack " VARNELLO_VERSION "\n");
}

TEST_F(PackCli, UsageErrorsExit2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-g", path("gray.png")},
      {"-x", "-o", path("o.png")},
      {"-s", "1000x1000", "-o", path("o.png")},
      {"--white", "q", "-o", path("o.png")},
      {"-o", path("o.png"), "-o", path("p.png")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("no arguments") : args.front());
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("varnello-pack: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: varnello-pack"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.png"));
}

TEST_F(PackCli, RefusalsExit1WithTheirTexts) {
  fs::copy_file(dir_ / "gray.png", dir_ / "photo.PNG");
  fs::copy_file(dir_ / "gray.png", dir_ / "scan.tif");
  const std::string out = path("o.png");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // exact, or a prefix when it ends without "\n"
  };
  const std::vector<Case> cases = {
      {{"-r", path("photo.PNG"), "-o", out}, FILE_TYPE},
      {{"-b", path("scan.tif"), "-o", out}, FILE_TYPE},
      {{"-g", path("gray16.png"), "-o", out}, UNSUPPORTED_MODE},
      {{"-g", path("gray.png"), "-o", path("o.gif")}, BAD_OUTPUT},
      {{"-g", path("gray.png"), "-o", path("o.PNG")}, BAD_OUTPUT},
      {{"-o", path("o")}, BAD_OUTPUT},
      // Endings are checked before anything is decoded.
      {{"-r", path("gray16.png"), "-b", path("scan.tif"), "-o", out}, FILE_TYPE},
      {{"-r", path("missing.png"), "-o", out}, "Image loading error: "},
      // The first failing channel in r, g, b order is the one reported.
      {{"-g", path("gray16.png"), "-b", path("missing.png"), "-o", out}, UNSUPPORTED_MODE},
      {{"-g", path("missing.png"), "-b", path("gray16.png"), "-o", out}, "Image loading error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1);
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("missing.png"), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.png"));
}

TEST_F(PackCli, WritesEveryFormat) {
  for (const char* ending : {".png", ".bmp", ".tga", ".tiff", ".jpg", ".jpeg"}) {
    SCOPED_TRACE(ending);
    const std::string out = path("orm") + ending;
    const Outcome r = run({"-g", path("gray.png"), "--white", "r", "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Raster img = image::load_image(out);
    ASSERT_EQ(img.mode(), Mode::RGB);
    ASSERT_EQ(img.size(), (Size{16, 8}));
    const std::string bytes = testing::read_file(out);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(image::probe_image({data, bytes.size()}).format, image::format_for_path(out));
    // JPEG is lossy and subsamples colour; the others give the planes back exactly.
    const bool lossy = std::string_view(ending).starts_with(".jp");
    const int tolerance = lossy ? 24 : 0;
    int worst = 0;
    for (std::size_t i = 0; i < gray_.size(); ++i) {
      const std::uint8_t* p = img.data() + 3 * i;
      worst = std::max({worst, 255 - p[0], std::abs(p[1] - gray_[i]), int(p[2])});
    }
    EXPECT_LE(worst, tolerance);
  }
}

// The TIFF and JPEG libraries are opened by the runs that meet those
// formats, and only by them: the loader's own trace says which it loaded.
TEST_F(PackCli, OpensCodecLibrariesOnlyForTheirFormats) {
  struct Case {
    std::string input, output;
    std::vector<std::string> loaded, not_loaded;
  };
  const std::vector<Case> cases = {
      {"gray.png", "o.png", {}, {"libtiff.so", "libjpeg.so", "libturbojpeg.so"}},
      // libtiff brings libjpeg for its JPEG compression.
      {"gray.png", "o.tiff", {"libtiff.so"}, {"libturbojpeg.so"}},
      {"gray.png", "o.jpg", {"libturbojpeg.so"}, {"libtiff.so", "libjpeg.so"}},
      {"o.jpg", "p.png", {"libjpeg.so"}, {"libtiff.so", "libturbojpeg.so"}},
      {"o.tiff", "p.bmp", {"libtiff.so"}, {"libturbojpeg.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    const auto r = platform::run_process(
        "/usr/bin/env", {"LD_DEBUG=libs", VARNELLO_PACK_BIN, "-g", path(c.input.c_str()), "-o", path(c.output.c_str())},
        platform::Output::Capture);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : c.loaded) EXPECT_NE(r.err.find(name), std::string::npos) << name;
    for (const std::string& name : c.not_loaded) EXPECT_EQ(r.err.find(name), std::string::npos) << name << "\n" << r.err;
  }
}

TEST_F(PackCli, SizeAndSwitches) {
  struct Case {
    std::vector<std::string> args;
    Size size;
    std::array<int, 3> fill;  // -1: the gray input itself
  };
  const std::vector<Case> cases = {
      {{"-s", "512x256", "--white", "gb"}, {512, 256}, {0, 255, 255}},
      {{}, {4096, 4096}, {0, 0, 0}},
      {{"-b", path("gray.png"), "--white", "rgb"}, {16, 8}, {255, 255, -1}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    std::vector<std::string> args = c.args;
    const std::string out = path("sized.png");
    args.insert(args.end(), {"-o", out});
    const Outcome r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Raster img = image::load_image(out);
    ASSERT_EQ(img.size(), c.size);
    bool ok = true;
    for (std::size_t i = 0; ok && i < static_cast<std::size_t>(c.size.width) * c.size.height; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        const int expected = c.fill[ch] < 0 ? gray_[i] : c.fill[ch];
        if (img.data()[3 * i + ch] != expected) {
          ok = false;
          ADD_FAILURE() << "pixel " << i << " channel " << ch << ": " << int(img.data()[3 * i + ch]);
        }
      }
    }
  }
}


// varnello-pack merges and resizes its output in bands as it encodes it;
// the file is the page's (its whole packed image saved), byte for byte, on
// one thread, two or every core, and with the stream cut into several
// pieces (a 2048x1024 map is three).
TEST_F(PackCli, BandedOutputIsThePagesFileOnAnyThreadCount) {
  const std::array<Size, 3> sizes = {Size{512, 256}, Size{300, 256}, Size{512, 200}};
  std::array<Raster, 3> sources;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto [w, h] = sizes[i];
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) pixels.push_back(static_cast<std::uint8_t>((x * (3 + i) + y * y / 7 + (x ^ y)) & 255));
    }
    const std::string name = "in" + std::to_string(i) + ".png";
    write_png(dir_ / name, w, h, 8, 0, pixels);
    sources[i] = image::load_image(dir_ / name);
  }
  struct Case {
    const char* size;
    const char* option;  // the page's name for the size
    std::array<bool, 3> filled;
    std::string white;
  };
  const Case cases[] = {
      {"512x256", "512*256px", {true, true, true}, ""},     // in place, the width alone, the height alone
      {"default", "default", {true, true, true}, ""},       // the width alone, in place, both axes
      {"2048x1024", "2048*1024px", {true, true, true}, ""},  // every plane upscaled, several pieces
      {"256x256", "256*256px", {true, false, true}, "g"},   // shrunk, and an empty slot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::string> args = {"-s", c.size};
    std::array<std::optional<engine::Input>, 3> inputs;
    std::array<const engine::Input*, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
      if (!c.filled[i]) continue;
      args.insert(args.end(), {std::string("-") + "rgb"[i], path(("in" + std::to_string(i) + ".png").c_str())});
      channels[i] = &inputs[i].emplace(sources[i].clone());
    }
    std::array<bool, 3> switches{};
    for (std::size_t i = 0; i < 3; ++i) switches[i] = c.white.find("rgb"[i]) != std::string::npos;
    if (!c.white.empty()) args.insert(args.end(), {"--white", c.white});
    image::save_image(pack::pack_page(channels, switches, engine::parse_resolution(c.option)), dir_ / "page.png");
    const std::string page = testing::read_file(path("page.png"));
    for (int threads : {1, 2, -1}) {
      SCOPED_TRACE(threads);
      std::vector<std::string> with_out = args;
      with_out.insert(with_out.end(), {"-o", path("banded.png")});
      const auto r = testing::run_pack(with_out, threads);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(testing::read_file(path("banded.png")) == page);
    }
  }
}

}  // namespace
}  // namespace varnello
