// Decoding the same bytes with fresh memory filled with 0x00 and then with
// 0xFF gives the same raster or the same refusal: no pixel comes from
// memory a decoder never wrote. Valid files of every format and reader
// path, with a few bytes flipped or the end cut off.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>
#include <string>
#include <variant>

#include "fresh_memory.h"
#include "image/codec.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::Bytes;

// A type of its own for the message, so that the variant's index tells the outcome: 0 for a
// raster, 1 for a refusal.
struct Refusal {
  std::string what;
};
using Outcome = std::variant<Raster, Refusal>;

// `gray`: straight to a gray plane, as varnello-pack reads its sources.
Outcome decode_with_fresh_memory(const Bytes& file, unsigned char fill, bool gray) {
  // The fill must be in force before the decoder allocates anything. A refusal is caught below, so
  // the fill is switched off again on that path as well.
  imgtest::fill_fresh_memory_with(fill);
  Outcome out = Refusal{};
  try {
    out = gray ? decode_gray(file) : decode_image(file);
  } catch (const ImageError& e) {
    out = Refusal{e.what()};
  }
  imgtest::fill_fresh_memory_with(std::nullopt);
  return out;
}

::testing::AssertionResult same(const Outcome& a, const Outcome& b) {
  // The alternatives must match before anything is read, because std::get throws on the wrong one.
  if (a.index() != b.index()) return ::testing::AssertionFailure() << "decoded once, refused once";
  if (const auto* ra = std::get_if<Refusal>(&a)) {
    // Messages are compared too: a refusal whose wording depends on unwritten memory would
    // otherwise go unnoticed.
    if (ra->what != std::get<Refusal>(b).what) return ::testing::AssertionFailure() << "refused differently";
    return ::testing::AssertionSuccess();
  }
  const Raster& x = std::get<Raster>(a);
  const Raster& y = std::get<Raster>(b);
  // Equal modes and sizes let the loop use one byte count for both rasters.
  if (x.mode() != y.mode() || x.size() != y.size()) return ::testing::AssertionFailure() << "models or sizes differ";
  for (std::size_t i = 0; i < x.byte_size(); ++i) {
    if (x.data()[i] != y.data()[i]) return ::testing::AssertionFailure() << "pixel byte " << i << " differs";
  }
  // The palette is compared only in the modes whose pixels refer to it.
  if ((x.mode() == Mode::P || x.mode() == Mode::PA) &&
      !std::equal(x.palette().begin(), x.palette().end(), y.palette().begin())) {
    return ::testing::AssertionFailure() << "palettes differ";
  }
  return ::testing::AssertionSuccess();
}

struct Base {
  std::string name;
  Bytes file;
};

imgtest::TiffParams tiff(std::uint16_t photometric, int bits, int spp, std::uint16_t compression = COMPRESSION_NONE) {
  imgtest::TiffParams p{photometric};
  p.bits = bits;
  p.spp = spp;
  p.compression = compression;
  return p;
}

// Small valid files, each chosen for a different route through the readers: strips, tiles,
// separate planes, several compressions and run-length data.
std::vector<Base> bases() {
  std::vector<Base> v;
  imgtest::JpegSpec jpeg;
  // One spec is changed step by step, so settings pile up: the third file is both progressive and
  // arithmetic coded.
  jpeg.width = 40, jpeg.height = 24;
  v.push_back({"baseline.jpg", imgtest::make_jpeg(jpeg)});
  jpeg.progressive = true;
  v.push_back({"progressive.jpg", imgtest::make_jpeg(jpeg)});
  jpeg.arithmetic = true;
  v.push_back({"arithmetic_progressive.jpg", imgtest::make_jpeg(jpeg)});

  // Smooth levels compress well, so that flips land in the coded data.
  auto level = [](int x, int y, int c) { return imgtest::smooth(x, y, c); };
  // Limits samples to the depth of the file, as 1-bit and 4-bit samples cannot hold a full byte.
  auto bits = [](int b) { return [b](int x, int y, int c) { return imgtest::pattern(x, y, c) & ((1u << b) - 1); }; };
  v.push_back({"rgb_deflate.tiff", imgtest::make_tiff(64, 40, tiff(PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE), level)});
  v.push_back({"gray_lzw.tiff", imgtest::make_tiff(23, 17, tiff(PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW), level)});
  v.push_back({"bits_packbits.tiff", imgtest::make_tiff(23, 17, tiff(PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_PACKBITS), bits(1))});
  imgtest::TiffParams tiled = tiff(PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_ADOBE_DEFLATE);
  tiled.tiled = true;
  v.push_back({"palette_tiled.tiff", imgtest::make_tiff(37, 21, tiled, bits(4))});
  imgtest::TiffParams planar = tiff(PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE);
  planar.separate = true;
  v.push_back({"rgb_planar.tiff", imgtest::make_tiff(23, 17, planar, level)});

  const Raster rgb = imgtest::rgb_pattern(21, 13);
  v.push_back({"rgb.png", encode_image(rgb, Format::PNG)});
  v.push_back({"rgb.bmp", encode_image(rgb, Format::BMP)});
  v.push_back({"rgb.tga", encode_image(rgb, Format::TGA)});
  // An 8-bit run-length BMP: runs, ends of line, a literal, a delta, the end.
  imgtest::Le rle;
  // The rows are 8 wide. The first is 5 + 3 pixels, the second four literals and a run of four,
  // and the third skips three pixels with a delta before a run of five. No code writes the skipped
  // pixels, so a decoder that did not clear its raster would show the fill there.
  const Bytes runs = {5, 1, 3, 2, 0, 0, 0, 4, 1, 2, 3, 2, 4, 3, 0, 0, 0, 2, 3, 0, 5, 1, 0, 1};
  // The pixel offset counts 14 + 40 header bytes and four palette entries of four bytes, 70 in
  // all.
  rle.u8('B').u8('M').u32(0).u32(0).u32(14 + 40 + 16);
  rle.u32(40).i32(8).i32(3).u16(1).u16(8).u32(1).u32(static_cast<std::uint32_t>(runs.size())).u32(2835).u32(2835).u32(4).u32(0);
  for (unsigned i = 0; i < 4; ++i) rle.u8(i * 60).u8(255 - i * 60).u8(i * 30).u8(0);
  rle.raw(runs);
  v.push_back({"rle8.bmp", rle.b});
  return v;
}

TEST(DecodeTwice, FreshMemoryNeverShowsInTheResult) {
  // The fixed seed repeats the same damage on every run, so a name such as "flip 17" identifies a
  // file again.
  std::mt19937 random(20261218);
  int decoded = 0, refused = 0;
  for (const Base& base : bases()) {
    SCOPED_TRACE(base.name);
    // A base that was itself refused would make most variants compare nothing but messages.
    ASSERT_NO_THROW(decode_image(base.file));
    std::vector<std::pair<std::string, Bytes>> variants;
    for (int i = 0; i < 150; ++i) {
      Bytes f = base.file;
      // One to four flips, in turn.
      const int flips = 1 + i % 4;
      for (int k = 0; k < flips; ++k) {
        // The XOR value is 1 to 255, never 0, so each flip alters the byte it hits.
        f[random() % f.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      }
      variants.emplace_back("flip " + std::to_string(i), std::move(f));
    }
    for (int i = 1; i <= 12; ++i) {
      // Drops i thirteenths of the file, so even the longest cut leaves about a thirteenth: of
      // 1300 bytes, 100 remain.
      variants.emplace_back("cut " + std::to_string(i), Bytes(base.file.begin(), base.file.end() - static_cast<std::ptrdiff_t>(base.file.size() * i / 13)));
    }
    for (const auto& [what, file] : variants) {
      for (const bool gray : {false, true}) {
        // Both fills get the same bytes through the same reader, so a difference can come only
        // from memory that was not written.
        const Outcome zeros = decode_with_fresh_memory(file, 0x00, gray);
        const Outcome ones = decode_with_fresh_memory(file, 0xFF, gray);
        EXPECT_TRUE(same(zeros, ones)) << what << (gray ? " (to gray)" : "");
        (zeros.index() == 0 ? decoded : refused)++;
      }
    }
  }
  // The tally follows the zero-filled pass and is printed without being checked; it shows how many
  // variants got as far as pixels.
  std::printf("decode twice: %d decoded, %d refused\n", decoded, refused);
}

}  // namespace
