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

// A 2x2 BMP of 64 bits per pixel, BI_RGB.
void write_bmp64(const fs::path& path) {
  std::string file;
  const auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  file += "BM";
  le(14 + 40 + 32, 4), le(0, 4), le(14 + 40, 4);
  le(40, 4), le(2, 4), le(2, 4), le(1, 2), le(64, 2), le(0, 4), le(32, 4), le(0, 4), le(0, 4), le(0, 4), le(0, 4);
  file += std::string(32, '\x40');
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
    // 16x8 gray ramp, the same size at 16 bits, and a BMP of 16-bit samples,
    // whose model no reader takes.
    for (int i = 0; i < 16 * 8; ++i) gray_.push_back(static_cast<std::uint8_t>(i * 2));
    write_png(dir_ / "gray.png", 16, 8, 8, 0, gray_);
    std::vector<std::uint8_t> wide(16 * 8 * 2, 0x80);
    write_png(dir_ / "gray16.png", 16, 8, 16, 0, wide);
    write_bmp64(dir_ / "wide.bmp");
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
  EXPECT_LE(std::count(help.out.begin(), help.out.end(), '\n'), 60);
  EXPECT_EQ(help.err, "");
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "varnello-pack " VARNELLO_VERSION "\n");
}

// Every failure in one line that names what failed and, where it helps, what
// is accepted; a usage error adds where the help is.
TEST_F(PackCli, FailuresSayWhatFailedAndWhatToType) {
  fs::copy_file(dir_ / "gray.png", dir_ / "photo.PNG");
  fs::copy_file(dir_ / "gray.png", dir_ / "scan.tif");
  const std::string out = path("o.png");
  const std::string endings = ".jpg .jpeg .png .bmp .tga .tiff";
  const std::string try_help = "\nTry 'varnello-pack --help'.\n";
  const std::string try_batch_help = "\nTry 'varnello-pack batch --help'.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {{}, 2, {"varnello-pack: missing -o OUT", try_help}},
      {{"-g", path("gray.png")}, 2, {"missing -o OUT", try_help}},
      {{"-x", "-o", out}, 2, {"unknown option -x", try_help}},
      {{"--prest", "orm", "-o", out}, 2, {"unknown option --prest; did you mean --preset?", try_help}},
      {{"--roughnes=r.png", "-o", out}, 2, {"did you mean --roughness?"}},
      {{"--preset", "ormm", "-o", out}, 2, {"unknown preset ormm; did you mean orm?", "hdrp-mask", try_help}},
      {{"-s", "16385x1000", "-o", out}, 2, {"unknown size 16385x1000", "WxH, each side 1 to 16384", "8192x8192"}},
      {{"--white", "q", "-o", out}, 2, {"--white takes only the letters r, g, b: q"}},
      {{"-o", out, "-o", path("p.png")}, 2, {"option -o given twice"}},
      {{"--help=all"}, 2, {"option --help takes no value"}},
      {{"-o", out, "--", "-r"}, 2, {"unexpected argument -r"}},
      {{"batch", "--preset", "orm", "--frobnicate", path("")}, 2, {"varnello-pack batch: unknown option --frobnicate", try_batch_help}},
      {{"batch", "--prset", "orm", path("")}, 2, {"did you mean --preset?", try_batch_help}},
      {{"batch", "--preset", "nope", path("")}, 2, {"unknown preset nope", "orm, ordp"}},
      // Endings are checked before anything is decoded, in r, g, b order, and in their letter case.
      {{"-r", path("photo.PNG"), "-o", out}, 1, {"cannot read '" + path("photo.PNG") + "': file type not supported", endings}},
      {{"-r", path("gray16.png"), "-b", path("scan.tif"), "-o", out}, 1, {"cannot read '" + path("scan.tif") + "'", endings}},
      {{"-g", path("gray.png"), "-o", path("orm.webp")}, 1, {"cannot write '" + path("orm.webp") + "'", endings}},
      {{"-g", path("gray.png"), "-o", path("o.PNG")}, 1, {"cannot write '" + path("o.PNG") + "'", endings}},
      {{"-o", path("o")}, 1, {"cannot write '" + path("o") + "'"}},
      // The plain packing's refused colour model, and the way to read it.
      {{"-g", path("wide.bmp"), "-o", out}, 1, {"cannot read '" + path("wide.bmp") + "'", "16-bit", "OpenEXR"}},
      {{"-r", path("missing.png"), "-o", out}, 1, {"varnello-pack: cannot open '" + path("missing.png") + "'"}},
      // The first failing channel in r, g, b order is the one reported.
      {{"-g", path("wide.bmp"), "-b", path("missing.png"), "-o", out}, 1, {"'" + path("wide.bmp") + "'", "OpenEXR"}},
      {{"-g", path("missing.png"), "-b", path("wide.bmp"), "-o", out}, 1, {"'" + path("missing.png") + "'"}},
      {{"-r", path("gray.png") + ":a", "--depth", "8", "-o", out}, 1, {"'" + path("gray.png") + "' has no a channel"}},
      {{"-g", path("gray.png"), "-o", path("no/such/dir/o.png")}, 1, {"cannot save", "no/such/dir/o.png"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.args.empty() || c.args[0] != "batch" ? "varnello-pack: " : "varnello-pack batch: ", 0), 0u);
    // One line, and the help's line after a usage error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << r.err;
    for (const std::string& w : c.words) EXPECT_NE(r.err.find(w), std::string::npos) << w << " in " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.png"));
}

// The words of a command line in the forms people type them.
TEST_F(PackCli, OptionSpellings) {
  const Outcome help = run({"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, run({"--help"}).out);
  EXPECT_EQ(run({"--preset=ORM", "--ao=" + path("gray.png"), "-o", path("orm.png")}).code, 0);
  EXPECT_EQ(run({"-r", path("gray.png"), "-o", path("-dash.png"), "--"}).code, 0);
  const Outcome names = run({"--list-presets", "--names"});
  EXPECT_EQ(names.code, 0);
  EXPECT_EQ(names.out.substr(0, 4), "orm\n");
  EXPECT_NE(names.out.find("\nhdrp-mask\n"), std::string::npos);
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
