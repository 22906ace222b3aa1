// Damaged PNG files: a decode must be the same whatever fresh memory held,
// so no byte the decoder did not write can reach a raster; a file whose data
// cannot hold its pixels is refused before a pixel buffer is allocated.
//
// This executable links fresh_memory.cpp: every fresh block is filled with a
// chosen byte, and the largest block asked for is recorded.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <variant>

#include "engine/resample.h"
#include "image/codec.h"
#include "fresh_memory.h"
#include "support.h"

namespace {
// Fresh memory holds zeros unless a test asks for another byte.
const bool zero_filled = (imgtest::fill_fresh_memory_with(0x00), true);
}  // namespace

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::Bytes;
using imgtest::pattern;

// What one decode gave: the raster's model, size, pixels and palette, or the refusal.
using Outcome = std::variant<std::string, Bytes>;

Bytes describe(const Raster& r) {
  Bytes d{static_cast<std::uint8_t>(r.mode())};
  for (int v : {r.width(), r.height()})
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  d.insert(d.end(), r.bytes().begin(), r.bytes().end());
  if (r.mode() == Mode::P || r.mode() == Mode::PA) d.insert(d.end(), r.palette().begin(), r.palette().end());
  return d;
}

// The three ways a PNG is decoded: as it is, straight to gray, and with
// the thumbnail made from its rows.
Outcome decode_as(const Bytes& file, int way) {
  try {
    if (way == 0) return describe(decode_image(file));
    if (way == 1) return describe(decode_gray(file));
    engine::ThumbnailRows rows({150, 150});
    const Raster image = decode_image(file, &rows);
    Bytes d = describe(image);
    const Bytes t = describe(rows.finish(image));
    d.insert(d.end(), t.begin(), t.end());
    return d;
  } catch (const ImageError& e) {
    return std::string(e.what());
  }
}

void expect_same_twice(const Bytes& file, const std::string& what) {
  for (int way = 0; way < 3; ++way) {
    imgtest::fill_fresh_memory_with(0x00);
    const Outcome zeros = decode_as(file, way);
    imgtest::fill_fresh_memory_with(0xFF);
    const Outcome ones = decode_as(file, way);
    imgtest::fill_fresh_memory_with(0x00);
    ASSERT_EQ(zeros.index(), ones.index()) << what << ", way " << way;
    if (zeros.index() == 0) EXPECT_EQ(std::get<0>(zeros), std::get<0>(ones)) << what << ", way " << way;
    else EXPECT_TRUE(std::get<1>(zeros) == std::get<1>(ones)) << what << ", way " << way << ": pixels differ";
  }
}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Every chunk's CRC made right again, so damage reaches the image data.
void fix_crcs(Bytes& png) {
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const std::uint32_t length = be32(&png[pos]);
    if (length > png.size() - pos - 12) break;
    put_be32(&png[pos + 8 + length], static_cast<std::uint32_t>(crc32(0, &png[pos + 4], length + 4)));
    pos += 12 + length;
  }
}

// The byte ranges of the IDAT chunks' data.
std::vector<std::pair<std::size_t, std::size_t>> idat_ranges(const Bytes& png) {
  std::vector<std::pair<std::size_t, std::size_t>> v;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[pos]);
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) v.push_back({pos + 8, length});
    pos += 12 + length;
  }
  return v;
}

std::vector<std::pair<std::string, Bytes>> bases() {
  auto level = [](int bits) {
    return [bits](int x, int y, int c) {
      return bits == 16 ? pattern(x, y, c) << 8 | pattern(y, x, c) : pattern(x, y, c) & ((1u << bits) - 1);
    };
  };
  std::vector<std::pair<std::string, Bytes>> v;
  const struct {
    const char* name;
    int type, bits;
    bool interlace;
  } cases[] = {{"gray1", PNG_COLOR_TYPE_GRAY, 1, false},        {"gray4", PNG_COLOR_TYPE_GRAY, 4, false},
               {"gray8", PNG_COLOR_TYPE_GRAY, 8, false},        {"gray8_adam7", PNG_COLOR_TYPE_GRAY, 8, true},
               {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false},  {"palette8_adam7", PNG_COLOR_TYPE_PALETTE, 8, true},
               {"gray_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
               {"rgba8_adam7", PNG_COLOR_TYPE_RGBA, 8, true},   {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
               {"rgba16_adam7", PNG_COLOR_TYPE_RGBA, 16, true}};
  for (const auto& c : cases) {
    // 320 wide: big enough that the thumbnail averages blocks.
    v.push_back({c.name, imgtest::make_png(320, 9, {c.type, c.bits, c.interlace}, level(c.bits))});
  }
  return v;
}

TEST(PngDamage, FlippedImageDataDecodesTheSameWhateverFreshMemoryHeld) {
  std::mt19937 random(2718);
  for (const auto& [name, file] : bases()) {
    expect_same_twice(file, name);
    const auto ranges = idat_ranges(file);
    ASSERT_FALSE(ranges.empty()) << name;
    for (int round = 0; round < 60; ++round) {
      Bytes bad = file;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < flips; ++k) {
        const auto& [start, length] = ranges[random() % ranges.size()];
        bad[start + random() % length] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      }
      fix_crcs(bad);
      expect_same_twice(bad, name + " round " + std::to_string(round));
    }
  }
}

TEST(PngDamage, CutFilesAreRefusedOrDecodeTheSame) {
  for (const auto& [name, file] : bases()) {
    // A cut inside the image data, its chunk's length and CRC made to fit:
    // the stream is short, and no row may be made of anything else.
    const auto [start, length] = idat_ranges(file).front();
    for (std::size_t keep : {std::size_t{0}, std::size_t{2}, length / 3, length / 2}) {
      Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(start + keep));
      put_be32(&cut[start - 8], static_cast<std::uint32_t>(keep));
      cut.resize(cut.size() + 4);
      const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
      cut.insert(cut.end(), iend.begin(), iend.end());
      fix_crcs(cut);
      SCOPED_TRACE(name + " stream cut to " + std::to_string(keep));
      EXPECT_THROW(decode_image(cut), ImageError);
      EXPECT_THROW(decode_gray(cut), ImageError);
      expect_same_twice(cut, name);
    }
    for (std::size_t keep = 0; keep < file.size(); keep += 7) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      expect_same_twice(cut, name + " cut to " + std::to_string(keep));
    }
  }
}

// The image data cut into pieces of `piece` bytes, one IDAT chunk each.
Bytes split_idat(const Bytes& png, std::size_t piece) {
  Bytes data, out(png.begin(), png.begin() + 8);
  std::size_t first = 0;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[pos]);
    const bool idat = std::memcmp(&png[pos + 4], "IDAT", 4) == 0;
    if (idat) {
      if (data.empty()) first = out.size();
      data.insert(data.end(), png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
    } else {
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(pos),
                 png.begin() + static_cast<std::ptrdiff_t>(pos + 12 + length));
    }
    pos += 12 + length;
  }
  Bytes chunks;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    const std::size_t c = chunks.size();
    chunks.resize(c + 12 + n);
    put_be32(&chunks[c], static_cast<std::uint32_t>(n));
    std::memcpy(&chunks[c + 4], "IDAT", 4);
    std::memcpy(&chunks[c + 8], &data[at], n);
  }
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(first), chunks.begin(), chunks.end());
  fix_crcs(out);
  return out;
}

// A file's bytes are the decoder's to reuse: image data in many pieces is
// joined where it lies, and must give what decoding from memory gives.
TEST(PngDamage, ImageDataInManyPiecesLoadsFromAFileAsFromMemory) {
  imgtest::TempDir dir;
  for (const auto& [name, file] : bases()) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16}}) {
      SCOPED_TRACE(name + " in pieces of " + std::to_string(piece));
      const Bytes split = split_idat(file, piece);
      ASSERT_GT(idat_ranges(split).size(), std::size_t{1});
      imgtest::write_file(dir / "split.png", split);
      for (const int f : {0x00, 0xFF}) {
        imgtest::fill_fresh_memory_with(static_cast<unsigned char>(f));
        const Bytes expected = describe(decode_image(file));
        engine::ThumbnailRows rows({150, 150});
        const Raster loaded = load_image(dir / "split.png", &rows);
        EXPECT_TRUE(describe(loaded) == expected);
        const Raster a = rows.finish(loaded);
        const Raster b = engine::make_thumbnail(loaded, {150, 150});
        EXPECT_TRUE(describe(a) == describe(b));
        EXPECT_TRUE(describe(load_gray(dir / "split.png")) == describe(decode_gray(file)));
      }
      imgtest::fill_fresh_memory_with(0x00);
    }
  }
}

// A large image is inflated a piece at a time and its rows unfiltered as
// the inflate moves on: its pixels, its rows told as they land, and its
// refusals are a small image's.
TEST(PngDamage, LargeImagesInflatedInPiecesAreJudgedAsSmallOnes) {
  const int w = 1024, h = 1400;  // over 4 MiB of rows in either model
  const auto level = [](int x, int y, int c) { return (pattern(x, y, c) ^ static_cast<unsigned>((x * y) >> 3)) & 255u; };
  for (const int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
    SCOPED_TRACE(type == PNG_COLOR_TYPE_RGB ? "rgb" : "rgba");
    const int channels = type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    const Bytes file = imgtest::make_png(w, h, {type, 8}, level);
    engine::ThumbnailRows rows({150, 150});
    const Raster r = decode_image(file, &rows);
    ASSERT_EQ(r.size(), (Size{w, h}));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < channels; ++c) {
          if (r.row(y)[x * channels + c] != level(x, y, c)) FAIL() << "pixel " << x << "," << y << " channel " << c;
        }
      }
    }
    EXPECT_TRUE(describe(rows.finish(r)) == describe(engine::make_thumbnail(r, {150, 150})));
    EXPECT_TRUE(describe(decode_image(split_idat(file, 4093))) == describe(r));
    for (const std::size_t keep : {file.size() / 3, file.size() * 2 / 3}) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_THROW(decode_image(cut), ImageError);
      expect_same_twice(cut, "cut to " + std::to_string(keep));
    }
    const auto [last, length] = idat_ranges(file).back();
    Bytes bad_checksum = file, flipped = file;
    bad_checksum[last + length - 1] ^= 0x5A;
    fix_crcs(bad_checksum);
    EXPECT_THROW(decode_image(bad_checksum), ImageError);
    const auto [first, first_length] = idat_ranges(file)[idat_ranges(file).size() / 2];
    for (std::size_t i = 0; i < 64; ++i) flipped[first + first_length / 2 + i] ^= 0xA5;
    fix_crcs(flipped);
    expect_same_twice(flipped, "damaged in the middle");
  }
}

// What follows the rows in the image data, as Pillow and libpng judge it:
// more data is left unread and a stream cut right after the rows loads, but
// a checksum that is there must be right. Both decoders agree.
TEST(PngDamage, WhatFollowsTheRowsIsJudgedAsPillowJudgesIt) {
  const int w = 16, h = 8;
  Bytes rows;
  for (int y = 0; y < h + 2; ++y) {
    rows.push_back(0);
    for (int x = 0; x < w; ++x) rows.push_back(static_cast<std::uint8_t>(x * 13 + y * 7));
  }
  auto zlib_of = [](const Bytes& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(n);
    compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(n);
    return z;
  };
  const std::size_t exact = static_cast<std::size_t>(h) * (w + 1);
  const Bytes good = zlib_of(Bytes(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(exact)));
  Bytes bad_checksum = good;
  bad_checksum.back() ^= 0x55;
  const Bytes no_checksum(good.begin(), good.end() - 4);
  const struct {
    const char* what;
    Bytes stream;
    bool loads;
  } cases[] = {{"exact", good, true},
               {"two rows too many", zlib_of(rows), true},
               {"cut before its checksum", no_checksum, true},
               {"a wrong checksum", bad_checksum, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes png = imgtest::make_png(w, h, {PNG_COLOR_TYPE_GRAY, 8}, [](int, int, int) { return 0u; });
    const auto [start, length] = idat_ranges(png).front();
    png.erase(png.begin() + static_cast<std::ptrdiff_t>(start), png.begin() + static_cast<std::ptrdiff_t>(start + length));
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(start), c.stream.begin(), c.stream.end());
    put_be32(&png[start - 8], static_cast<std::uint32_t>(c.stream.size()));
    fix_crcs(png);
    for (int way = 0; way < 2; ++way) {
      if (!c.loads) {
        EXPECT_THROW(way ? decode_gray(png) : decode_image(png), ImageError);
        continue;
      }
      const Raster r = way ? decode_gray(png) : decode_image(png);
      ASSERT_EQ(r.size(), (Size{w, h}));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(r.row(y)[x], static_cast<std::uint8_t>(x * 13 + y * 7));
    }
  }
}

// A header claiming more pixels than its image data could inflate to.
Bytes header_bomb(std::uint32_t width, std::uint32_t height, int color_type, std::size_t data_bytes) {
  const Bytes small = imgtest::make_png(8, 8, {color_type, 8}, [](int, int, int) { return 0u; });
  Bytes png(small.begin(), small.begin() + 33);
  put_be32(&png[16], width);
  put_be32(&png[20], height);
  // Image data: a zlib stream of that many bytes, mostly one stored block's content.
  Bytes idat(data_bytes);
  idat[0] = 0x78;
  idat[1] = 0x01;
  Bytes chunk = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
  put_be32(chunk.data(), static_cast<std::uint32_t>(idat.size()));
  chunk.insert(chunk.end(), idat.begin(), idat.end());
  chunk.resize(chunk.size() + 4);
  png.insert(png.end(), chunk.begin(), chunk.end());
  const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png.insert(png.end(), iend.begin(), iend.end());
  fix_crcs(png);
  return png;
}

TEST(PngDamage, DataThatCannotHoldThePixelsIsRefusedBeforeAllocating) {
  const struct {
    const char* name;
    std::uint32_t w, h;
    int type;
    std::size_t data;
  } cases[] = {{"gray 16384x16384 from 1 KB", 16384, 16384, PNG_COLOR_TYPE_GRAY, 1000},
               {"rgb 8192x8192 from 100 KB", 8192, 8192, PNG_COLOR_TYPE_RGB, 100000},
               {"rgba 23170x23170 from 800 bytes", 23170, 23170, PNG_COLOR_TYPE_RGBA, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = header_bomb(c.w, c.h, c.type, c.data);
    for (int way = 0; way < 2; ++way) {
      imgtest::reset_largest_fresh_block();
      try {
        (way ? decode_gray(file) : decode_image(file));
        ADD_FAILURE() << "accepted";
      } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("too short"), std::string::npos) << e.what();
      }
      EXPECT_LT(imgtest::largest_fresh_block(), std::size_t{4} << 20) << "way " << way;
    }
  }
}

TEST(PngDamage, AFlatLargeImageOfLittleDataStillLoads) {
  // zlib's best on a flat image comes close to deflate's limit.
  const Bytes file = imgtest::make_png(8192, 8192, {PNG_COLOR_TYPE_GRAY, 8}, [](int, int, int) { return 77u; });
  ASSERT_LT(file.size(), std::size_t{100000});
  const Raster r = decode_image(file);
  ASSERT_EQ(r.size(), (Size{8192, 8192}));
  EXPECT_EQ(std::count(r.bytes().begin(), r.bytes().end(), 77), std::ptrdiff_t{8192} * 8192);
}

}  // namespace
