// Pillow as an outside reference: files it wrote load with the models and
// values it gave them, and the files we write read back in Pillow.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "image/codec.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::pattern;

const std::filesystem::path fixtures = VARNELLO_IMAGE_FIXTURES;

// The colour Pillow gave pixel (x, y) of an image made in `source` mode by
// tests/image/fixtures/make_fixtures.py, as RGBA.
std::array<unsigned, 4> source_rgba(const std::string& source, int x, int y) {
  const unsigned p0 = pattern(x, y, 0), p1 = pattern(x, y, 1);
  if (source == "1") {
    const unsigned v = p0 & 1 ? 255 : 0;
    return {v, v, v, 255};
  }
  if (source == "L") return {p0, p0, p0, 255};
  if (source == "LA") return {p0, p0, p0, p1};
  if (source == "P") return {imgtest::palette_entry(static_cast<int>(p0), 0), imgtest::palette_entry(static_cast<int>(p0), 1),
                             imgtest::palette_entry(static_cast<int>(p0), 2), 255};
  if (source == "RGB") return {p0, p1, pattern(x, y, 2), 255};
  return {p0, p1, pattern(x, y, 2), pattern(x, y, 3)};
}

std::array<unsigned, 4> loaded_rgba(const Raster& r, int x, int y) {
  const std::uint8_t* p = r.row(y) + static_cast<std::size_t>(x * r.channels());
  switch (r.mode()) {
    case Mode::Bilevel: case Mode::L: return {p[0], p[0], p[0], 255};
    case Mode::LA: return {p[0], p[0], p[0], p[1]};
    case Mode::P: case Mode::PA: {
      const auto pal = r.palette();
      const std::size_t i = 3u * p[0];
      return {pal[i], pal[i + 1], pal[i + 2], r.mode() == Mode::PA ? p[1] : 255u};
    }
    case Mode::RGB: return {p[0], p[1], p[2], 255};
    default: return {p[0], p[1], p[2], p[3]};
  }
}

struct Fixture {
  const char* file;
  const char* source;  // Pillow's mode when writing
  Mode mode;           // ours when reading
};

TEST(PillowFixtures, LoadWithTheirModelAndValues) {
  const Fixture table[] = {
      {"pil_1.bmp", "1", Mode::P},          {"pil_L.bmp", "L", Mode::P},
      {"pil_P.bmp", "P", Mode::P},          {"pil_RGB.bmp", "RGB", Mode::RGB},
      {"pil_RGBA.bmp", "RGBA", Mode::RGB},  // written as 32-bit without an alpha mask
      {"pil_L.tga", "L", Mode::L},          {"pil_L_rle.tga", "L", Mode::L},
      {"pil_LA.tga", "LA", Mode::LA},       {"pil_LA_rle.tga", "LA", Mode::LA},
      {"pil_P.tga", "P", Mode::P},          {"pil_P_rle.tga", "P", Mode::P},
      {"pil_RGB.tga", "RGB", Mode::RGB},    {"pil_RGB_rle.tga", "RGB", Mode::RGB},
      {"pil_RGB_topleft.tga", "RGB", Mode::RGB},
      {"pil_RGBA.tga", "RGBA", Mode::RGBA}, {"pil_RGBA_rle.tga", "RGBA", Mode::RGBA},
      {"pil_1.tiff", "1", Mode::Bilevel},   {"pil_L.tiff", "L", Mode::L},
      {"pil_LA.tiff", "LA", Mode::LA},      {"pil_P.tiff", "P", Mode::P},
      {"pil_RGB.tiff", "RGB", Mode::RGB},   {"pil_RGBA.tiff", "RGBA", Mode::RGBA},
      {"pil_1.png", "1", Mode::Bilevel},    {"pil_L.png", "L", Mode::L},
      {"pil_LA.png", "LA", Mode::LA},       {"pil_P.png", "P", Mode::P},
      {"pil_RGB.png", "RGB", Mode::RGB},    {"pil_RGBA.png", "RGBA", Mode::RGBA},
  };
  for (const Fixture& f : table) {
    SCOPED_TRACE(f.file);
    const Raster r = load_image(fixtures / f.file);
    ASSERT_EQ(r.mode(), f.mode);
    ASSERT_EQ(r.size(), (Size{7, 5}));
    const bool alpha = f.mode == Mode::LA || f.mode == Mode::PA || f.mode == Mode::RGBA;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        auto want = source_rgba(f.source, x, y);
        auto got = loaded_rgba(r, x, y);
        if (!alpha) want[3] = got[3] = 0;
        ASSERT_EQ(got, want) << "pixel " << x << ", " << y;
      }
  }
}

TEST(PillowFixtures, CmykKeepsItsValues) {
  const Raster tiff = load_image(fixtures / "pil_CMYK.tiff");
  ASSERT_EQ(tiff.mode(), Mode::CMYK);
  EXPECT_TRUE(imgtest::pixels_match(tiff, pattern));
  // Adobe-marked JPEG: stored inverted, loaded as ink coverage.
  const Raster jpeg = load_image(fixtures / "pil_CMYK.jpg");
  ASSERT_EQ(jpeg.mode(), Mode::CMYK);
  static constexpr unsigned ink[4] = {10, 100, 200, 50};
  EXPECT_TRUE(imgtest::pixels_match(jpeg, [](int, int, int c) { return ink[c]; }, 3));
}

// Prints what Pillow sees in our file: format, mode, size, and whether the
// pixels equal the raw RGB beside it (JPEG: largest difference, and whether
// Pillow's own quality-75 file has the same tables and 4:2:0 sampling).
constexpr const char* reader = R"(
import io, sys
from PIL import Image, JpegImagePlugin
im = Image.open(sys.argv[1]); im.load()
raw = open(sys.argv[2], "rb").read()
out = [im.format, im.mode, str(im.size[0]), str(im.size[1])]
if im.format == "JPEG":
    ref = Image.frombytes("RGB", im.size, raw)
    out.append(str(max(abs(a - b) for a, b in zip(im.tobytes(), raw))))
    buf = io.BytesIO(); ref.save(buf, "JPEG", quality=75); own = Image.open(buf)
    out.append(str(im.quantization == own.quantization))
    out.append(str(JpegImagePlugin.get_sampling(im)))
else:
    out.append(str(im.tobytes() == raw))
print(" ".join(out))
)";

TEST(PillowReads, OurFiles) {
  if (!imgtest::have_pillow()) GTEST_SKIP() << "no Pillow";
  imgtest::TempDir dir;
  Raster image(Mode::RGB, 61, 43);
  for (int y = 0; y < 43; ++y)
    for (int x = 0; x < 61; ++x)
      for (int c = 0; c < 3; ++c) image.row(y)[x * 3 + c] = static_cast<std::uint8_t>(20 + x * 2 + y + c * 30);
  imgtest::write_file(dir / "raw", image.bytes());
  const std::pair<const char*, const char*> table[] = {
      {"a.png", "PNG RGB 61 43 True"},   {"a.bmp", "BMP RGB 61 43 True"},  {"a.tga", "TGA RGB 61 43 True"},
      {"a.tiff", "TIFF RGB 61 43 True"}, {"a.jpg", "JPEG RGB 61 43"},
  };
  for (const auto& [name, want] : table) {
    SCOPED_TRACE(name);
    save_image(image, dir / name);
    const std::string got = imgtest::run_pillow(reader, {(dir / name).string(), (dir / "raw").string()});
    ASSERT_EQ(got.rfind(want, 0), 0u) << got;
    if (std::string(name) == "a.jpg") {
      std::istringstream in(got.substr(std::strlen(want)));
      int diff = 0;
      std::string same_tables, sampling;
      in >> diff >> same_tables >> sampling;
      EXPECT_LE(diff, 12);
      EXPECT_EQ(same_tables, "True");
      EXPECT_EQ(sampling, "2");  // 4:2:0
    }
  }
}

// 16-bit colour PNGs, written by libpng: Pillow opens them in 8-bit
// models keeping each sample's high byte; so do we. Gray with alpha Pillow
// makes "RGBA" (gray three times), where we keep "LA": the same pixels.
constexpr const char* sixteen_bit_reader = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    sys.stdout.write(im.mode + " " + im.tobytes().hex() + "\n")
)";

TEST(PillowReads, SixteenBitColourPngsAsWeDo) {
  if (!imgtest::have_pillow()) GTEST_SKIP() << "no Pillow";
  imgtest::TempDir dir;
  auto level = [](int x, int y, int c) { return pattern(x, y, c) << 8 | pattern(y, x, c + 1); };
  const struct {
    const char* name;
    int type;
    bool interlace;
  } cases[] = {{"la.png", PNG_COLOR_TYPE_GRAY_ALPHA, false}, {"rgb.png", PNG_COLOR_TYPE_RGB, false},
               {"rgba.png", PNG_COLOR_TYPE_RGBA, false},     {"rgb_adam7.png", PNG_COLOR_TYPE_RGB, true}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    imgtest::write_file(dir / c.name, imgtest::make_png(19, 7, {c.type, 16, c.interlace}, level));
    paths.push_back((dir / c.name).string());
  }
  std::istringstream pillow(imgtest::run_pillow(sixteen_bit_reader, paths));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string mode, hex;
    ASSERT_TRUE(pillow >> mode >> hex);
    const Raster r = load_image(dir / c.name);
    std::vector<std::uint8_t> bytes(r.bytes().begin(), r.bytes().end());
    if (r.mode() == Mode::LA) {
      EXPECT_EQ(mode, "RGBA");
      std::vector<std::uint8_t> rgba;
      for (std::size_t i = 0; i < bytes.size(); i += 2) rgba.insert(rgba.end(), {bytes[i], bytes[i], bytes[i], bytes[i + 1]});
      bytes = rgba;
    } else {
      EXPECT_EQ(mode, std::string(mode_name(r.mode())));
    }
    std::string ours;
    for (const std::uint8_t b : bytes) {
      static constexpr char digits[] = "0123456789abcdef";
      ours += digits[b >> 4];
      ours += digits[b & 15];
    }
    EXPECT_EQ(hex, ours);
  }
}

// Pillow writing the same pixels with its defaults (im.save(path) and
// nothing else) answers, per file, whether its bytes equal ours.
constexpr const char* writer = R"(
import io, sys
from PIL import Image
raw, w, h = open(sys.argv[1], "rb").read(), int(sys.argv[2]), int(sys.argv[3])
im = Image.frombytes("RGB", (w, h), raw)
out = []
for path in sys.argv[4:]:
    buf = io.BytesIO(); im.save(buf, path.rsplit(".", 1)[1].replace("jpg", "jpeg"))
    out.append(str(buf.getvalue() == open(path, "rb").read()))
print(" ".join(out))
)";

// Grain is where the fast and the accurate DCT differ most, and an odd size
// exercises the partial blocks and the BMP row padding.
TEST(PillowWrites, TheSameJpegAndBmpBytes) {
  if (!imgtest::have_pillow()) GTEST_SKIP() << "no Pillow";
  imgtest::TempDir dir;
  Raster image(Mode::RGB, 97, 61);
  std::uint32_t state = 12345;
  for (std::uint8_t& v : std::span(image.data(), image.byte_size())) {
    state = state * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(state >> 23);
  }
  imgtest::write_file(dir / "raw", image.bytes());
  std::vector<std::string> args{(dir / "raw").string(), "97", "61"};
  for (const char* name : {"a.jpg", "a.jpeg", "a.bmp"}) {
    save_image(image, dir / name);
    args.push_back((dir / name).string());
  }
  EXPECT_EQ(imgtest::run_pillow(writer, args), "True True True\n");
}

}  // namespace
