// The BMP and TGA readers, on files assembled byte by byte here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "engine/convert.h"
#include "image/codec.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::Bytes;
using imgtest::Le;
using imgtest::pattern;
using Expected = std::function<unsigned(int, int, int)>;

// Stretches a `bits`-wide level to 0..255 with rounding: 16 of 31 is 131.6 and becomes 132, and 1
// of 3 becomes 85. Zero stays 0 and the largest level becomes 255.
unsigned scaled(unsigned v, int bits) {
  return static_cast<unsigned>(std::lround(v * 255.0 / ((1u << bits) - 1)));
}

// ---------------------------------------------------------------- BMP

struct BmpParams {
  // Size of the info header in bytes. 12 selects the short layout with 16-bit dimensions; any
  // other value must be at least 40, the bytes that are written before the padding is worked out.
  int info = 40;
  std::int32_t width = 13;
  std::int32_t height = 7;  // negative: top-down
  int bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::vector<std::uint32_t> masks = {};  // in the header (52+) or after a 40-byte one
  int palette = 0;                   // entries written
};

// Header and palette are built first, because the pixel offset in the leading 14 bytes depends on
// their lengths. Nothing checks the parameters against each other, which lets the damage tests
// declare sizes or colours that the data does not hold.
Bytes bmp_file(const BmpParams& s, const Bytes& pixels) {
  Le info;
  // The short header has no field for compression or colour count, so those parameters have no
  // effect on it, and a negative height cannot be expressed in its unsigned 16 bits.
  if (s.info == 12) {
    info.u32(12).u16(static_cast<unsigned>(s.width)).u16(static_cast<unsigned>(s.height)).u16(1).u16(static_cast<unsigned>(s.bits));
  } else {
    info.u32(static_cast<std::uint32_t>(s.info)).i32(s.width).i32(s.height).u16(1).u16(static_cast<unsigned>(s.bits));
    info.u32(s.compression).u32(0).i32(2835).i32(2835).u32(s.colours_used).u32(0);
    // Headers longer than 40 bytes carry the masks inside. With 108 bytes and four masks the
    // header reaches 56 bytes here and the next step adds 52 zeros; with no masks their fields are
    // left at zero.
    for (std::size_t i = 0; s.info > 40 && info.size() < static_cast<std::size_t>(s.info) && i < s.masks.size(); ++i) {
      info.u32(s.masks[i]);
    }
    info.zeros(static_cast<std::size_t>(s.info) - info.size());
    // Masks behind a 40-byte header are appended to `info`, so they count towards the pixel
    // offset: three of them move the pixels from byte 54 to byte 66.
    if (s.info == 40) {
      for (std::uint32_t m : s.masks) info.u32(m);
    }
  }
  Le pal;
  for (int i = 0; i < s.palette; ++i) {
    // Colours are stored blue, green, red. The short header uses three bytes an entry, the others
    // four, so 256 colours take 768 or 1024 bytes.
    pal.u8(imgtest::palette_entry(i, 2)).u8(imgtest::palette_entry(i, 1)).u8(imgtest::palette_entry(i, 0));
    if (s.info != 12) pal.u8(0);
  }
  // For 24-bit pixels with the default header this is 14 + 40 = 54; two palette entries move it to
  // 62.
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + pal.size());
  Le f;
  f.u8('B').u8('M').u32(static_cast<std::uint32_t>(offset + pixels.size())).u32(0).u32(offset);
  return f.raw(info.b).raw(pal.b).raw(pixels).b;
}

// Rows in file order, each padded to four bytes; `put` appends pixel (x, y).
Bytes bmp_rows(int w, int h, bool top_down, const std::function<void(Bytes&, int, int)>& put) {
  Bytes out;
  for (int r = 0; r < h; ++r) {
    Bytes row;
    // `put` gets image coordinates, not file order: in a bottom-up file of height 7 the first row
    // written is y = 6. Thirteen 24-bit pixels make 39 bytes, so one pad byte follows.
    for (int x = 0; x < w; ++x) put(row, x, top_down ? r : h - 1 - r);
    while (row.size() % 4) row.push_back(0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Packs the low `bits` of channel 0 of the pattern, several pixels to a byte. `bits` must divide
// 8, so that no pixel straddles two bytes.
Bytes bmp_packed(int w, int h, bool top_down, int bits) {
  Bytes out;
  for (int r = 0; r < h; ++r) {
    const int y = top_down ? r : h - 1 - r;
    // Rounds the row up to whole 32-bit words: 13 pixels of 4 bits are 52 bits, so (52 + 31) / 32
    // = 2 words, or 8 bytes. The row starts as zeros because pixels are ORed in and the padding
    // stays untouched.
    Bytes row((static_cast<std::size_t>(w * bits) + 31) / 32 * 4, 0);
    for (int x = 0; x < w; ++x) {
      const unsigned v = pattern(x, y, 0) & ((1u << bits) - 1);
      const int bit = x * bits;
      // The leftmost pixel takes the highest bits. At 4 bits, x = 0 is shifted by 4 and x = 1 by
      // 0; at 1 bit, x = 9 lands in byte 1 with a shift of 6.
      row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// One file and what it must decode to. `expect` is asked for each sample by x, y and channel in
// image orientation, so a case with flipped rows or columns keeps the same expectation as the
// plain one.
struct FileCase {
  const char* name;
  std::function<Bytes()> make;
  Mode mode;
  Size size;
  Expected expect;
  // Zero skips the palette comparison, as the 16-bit colour maps need: their colours lose three
  // bits a channel and cannot equal palette_entry() exactly.
  int palette_bits = 0;  // "P": entries to compare with palette_entry()
};

// probe_image and decode_image must report the same mode and size, each checked against the case
// rather than against each other.
void check_case(const FileCase& c, Format format) {
  const Bytes file = c.make();
  const ImageInfo info = probe_image(file);
  EXPECT_EQ(info.format, format);
  EXPECT_EQ(info.mode, c.mode);
  EXPECT_EQ(info.size, c.size);
  const Raster r = decode_image(file);
  // Mode and size are asserted, not just expected: the pixel comparison below makes sense only for
  // a raster of the right shape.
  ASSERT_EQ(r.mode(), c.mode);
  ASSERT_EQ(r.size(), c.size);
  EXPECT_TRUE(imgtest::pixels_match(r, c.expect));
  // Eight palette bits check 256 entries of three channels each.
  for (int i = 0; i < (c.palette_bits ? 1 << c.palette_bits : 0); ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(r.palette()[static_cast<std::size_t>(3 * i + k)], imgtest::palette_entry(i, k)) << "entry " << i;
}

// decode_gray gives what engine::to_gray makes of decode_image, byte for
// byte, or refuses the file with the same words.
::testing::AssertionResult gray_as_converted(const Bytes& file) {
  // An empty optional means the file decoded, so one comparison of the two covers both a split
  // outcome and two refusals with different words. Only ImageError counts as a refusal; any other
  // exception leaves this function and fails the test.
  std::optional<std::string> whole_refused, gray_refused;
  Raster whole, gray;
  try {
    whole = decode_image(file);
  } catch (const ImageError& e) {
    whole_refused = e.what();
  }
  try {
    gray = decode_gray(file);
  } catch (const ImageError& e) {
    gray_refused = e.what();
  }
  if (whole_refused != gray_refused) {
    return ::testing::AssertionFailure() << "decode_image: " << whole_refused.value_or("decoded")
                                         << "; decode_gray: " << gray_refused.value_or("decoded");
  }
  // Both rasters are still default-made at this point if the file was refused, so the function
  // must return before it converts or compares them.
  if (whole_refused) return ::testing::AssertionSuccess() << "both refused: " << *whole_refused;
  const Raster expected = engine::to_gray(whole);
  // The size is checked before the bytes, since the loop indexes `gray` up to the byte count of
  // `expected`.
  if (gray.mode() != Mode::L || gray.size() != expected.size()) return ::testing::AssertionFailure() << "not a gray plane of the size";
  for (std::size_t i = 0; i < expected.byte_size(); ++i) {
    if (gray.data()[i] != expected.data()[i]) {
      return ::testing::AssertionFailure() << "byte " << i << ": " << int{gray.data()[i]} << ", converted "
                                           << int{expected.data()[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// Every layout of `cases` read straight to gray, whole and damaged: cut
// short (the header alone, halfway, a byte short) and with bytes flipped.
void check_gray_reader(const std::vector<FileCase>& cases) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make();
    // The undamaged file has to decode. Otherwise the comparison would succeed on two equal
    // refusals and never look at a pixel.
    ASSERT_NO_THROW(decode_image(file));
    EXPECT_TRUE(gray_as_converted(file));
    // 18 bytes is a whole TGA header, but in a BMP it stops after the info header's size field.
    // The last cut drops a single byte.
    for (const std::size_t keep : {std::size_t{18}, file.size() / 2, file.size() * 7 / 8, file.size() - 1}) {
      EXPECT_TRUE(gray_as_converted(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)))) << "cut to " << keep;
    }
    // Seven places, at one eighth to seven eighths of the file, hit header, palette or pixels
    // depending on the layout. A flipped file may still decode; the two readers only have to agree
    // on the outcome.
    for (std::size_t k = 1; k < 8; ++k) {
      Bytes flipped = file;
      // XOR with a nonzero constant is sure to change the byte.
      flipped[flipped.size() * k / 8] ^= 0xA5;
      EXPECT_TRUE(gray_as_converted(flipped)) << "flipped at " << flipped.size() * k / 8;
    }
  }
}

// Must use the same mask as bmp_packed, so that the index expected is the one that was stored.
Expected index_bits(int bits) {
  return [bits](int x, int y, int) { return pattern(x, y, 0) & ((1u << bits) - 1); };
}
Expected same() { return [](int x, int y, int c) { return pattern(x, y, c); }; }

void put_bgr(Bytes& row, int x, int y) {
  row.insert(row.end(), {static_cast<std::uint8_t>(pattern(x, y, 2)), static_cast<std::uint8_t>(pattern(x, y, 1)),
                         static_cast<std::uint8_t>(pattern(x, y, 0))});
}
// These cut the pattern to the width of a channel field. The writers store the result and the
// expectations pass the same result to scaled(), so the precision lost here does not count as a
// decoding error.
unsigned five(int x, int y, int c) { return pattern(x, y, c) >> 3; }
unsigned six(int x, int y, int c) { return pattern(x, y, c) >> 2; }
// Widens a sample to ten bits and puts x % 4 in the two new low bits, so that neighbouring columns
// differ there as well: 255 at x = 3 gives 1023.
unsigned ten(int x, int y, int c) { return pattern(x, y, c) * 4 + static_cast<unsigned>(x % 4); }

// The odd width of 13 leaves padding in the 1, 4, 8, 16 and 24-bit rows, and the differing height
// exposes swapped dimensions. Builders run only when a case is used.
std::vector<FileCase> bmp_cases() {
  const Size sz{13, 7};
  std::vector<FileCase> v;
  // The colour count in the header stays 0, which in BMP means the full palette of the depth, here
  // two entries.
  v.push_back({"pal1", [] { return bmp_file({.bits = 1, .palette = 2}, bmp_packed(13, 7, false, 1)); }, Mode::P, sz,
               index_bits(1), 1});
  // The negative height and the `true` given to bmp_packed must agree, or the rows would be stored
  // upside down. The expected size still has the positive height 7.
  v.push_back({"pal4_top_down", [] {
                 return bmp_file({.height = -7, .bits = 4, .colours_used = 16, .palette = 16}, bmp_packed(13, 7, true, 4));
               }, Mode::P, sz, index_bits(4), 4});
  // With a 124-byte header the palette starts at byte 14 + 124 = 138, and the mask fields are all
  // zero.
  v.push_back({"pal8_v5", [] { return bmp_file({.info = 124, .bits = 8, .palette = 256}, bmp_packed(13, 7, false, 8)); },
               Mode::P, sz, index_bits(8), 8});
  // Palette entries have three bytes here, so the pixels begin at 14 + 12 + 768 = 794.
  v.push_back({"pal8_os2", [] { return bmp_file({.info = 12, .bits = 8, .palette = 256}, bmp_packed(13, 7, false, 8)); },
               Mode::P, sz, index_bits(8), 8});
  v.push_back({"rgb24", [] { return bmp_file({}, bmp_rows(13, 7, false, put_bgr)); }, Mode::RGB, sz, same()});
  v.push_back({"rgb24_top_down", [] { return bmp_file({.height = -7}, bmp_rows(13, 7, true, put_bgr)); }, Mode::RGB, sz,
               same()});
  v.push_back({"rgb24_os2", [] { return bmp_file({.info = 12}, bmp_rows(13, 7, false, put_bgr)); }, Mode::RGB, sz, same()});
  v.push_back({"rgb32_plain", [] {
                 return bmp_file({.bits = 32}, bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   put_bgr(r, x, y);
                                   r.push_back(0x77);  // unused byte, not alpha
                                 }));
               }, Mode::RGB, sz, same()});
  // The fourth mask is what makes this RGBA; the same bytes without an alpha mask are expected as
  // RGB.
  v.push_back({"rgba32_v5", [] {
                 return bmp_file({.info = 124, .bits = 32, .compression = 3,
                                  .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}},
                                 bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   put_bgr(r, x, y);
                                   r.push_back(static_cast<std::uint8_t>(pattern(x, y, 3)));
                                 }));
               }, Mode::RGBA, sz, same()});
  // These masks put red in the lowest byte, so the bytes run red, green, blue. A reader that
  // ignored the masks would swap red and blue.
  v.push_back({"rgbx32_masks_after_header", [] {
                 return bmp_file({.bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}},
                                 bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   for (int c = 0; c < 3; ++c) r.push_back(static_cast<std::uint8_t>(pattern(x, y, c)));
                                   r.push_back(0x55);
                                 }));
               }, Mode::RGB, sz, same()});
  // Fields wider and narrower than a byte: colours must be scaled down from 1023 and the two alpha
  // bits up from 3, so that y % 4 gives an alpha of 0, 85, 170 or 255.
  v.push_back({"rgba1010102_v4", [] {
                 return bmp_file({.info = 108, .bits = 32, .compression = 3,
                                  .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u}},
                                 bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   const std::uint32_t p = ten(x, y, 0) << 20 | ten(x, y, 1) << 10 | ten(x, y, 2) |
                                                           static_cast<std::uint32_t>(y % 4) << 30;
                                   Le le;
                                   le.u32(p);
                                   r.insert(r.end(), le.b.begin(), le.b.end());
                                 }));
               }, Mode::RGBA, sz, [](int x, int y, int c) {
                 return c == 3 ? scaled(static_cast<unsigned>(y % 4), 2) : scaled(ten(x, y, c), 10);
               }});
  // Masks left all zero: the plain layout of the depth.
  v.push_back({"bgrx32_zero_masks", [] {
                 return bmp_file({.bits = 32, .compression = 3, .masks = {0, 0, 0}},
                                 bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   for (int c = 2; c >= 0; --c) r.push_back(static_cast<std::uint8_t>(pattern(x, y, c)));
                                   r.push_back(0x55);
                                 }));
               }, Mode::RGB, sz, same()});
  // Two bytes a pixel make rows of 26 bytes, padded to 28. The expectation is the 5-5-5 layout,
  // the same as for the file with no masks at all.
  v.push_back({"rgb555_zero_masks", [] {
                 return bmp_file({.bits = 16, .compression = 3, .masks = {0, 0, 0}},
                                 bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   Le le;
                                   le.u16(five(x, y, 0) << 10 | five(x, y, 1) << 5 | five(x, y, 2));
                                   r.insert(r.end(), le.b.begin(), le.b.end());
                                 }));
               }, Mode::RGB, sz, [](int x, int y, int c) { return scaled(five(x, y, c), 5); }});
  v.push_back({"rgb555", [] {
                 return bmp_file({.bits = 16}, bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   Le le;
                                   le.u16(five(x, y, 0) << 10 | five(x, y, 1) << 5 | five(x, y, 2));
                                   r.insert(r.end(), le.b.begin(), le.b.end());
                                 }));
               }, Mode::RGB, sz, [](int x, int y, int c) { return scaled(five(x, y, c), 5); }});
  // Green has six bits, so its expectation scales from 63 while red and blue scale from 31.
  v.push_back({"rgb565", [] {
                 return bmp_file({.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
                                 bmp_rows(13, 7, false, [](Bytes& r, int x, int y) {
                                   Le le;
                                   le.u16(five(x, y, 0) << 11 | six(x, y, 1) << 5 | five(x, y, 2));
                                   r.insert(r.end(), le.b.begin(), le.b.end());
                                 }));
               }, Mode::RGB, sz, [](int x, int y, int c) { return c == 1 ? scaled(six(x, y, c), 6) : scaled(five(x, y, c), 5); }});

  // Runs, an odd absolute run with its pad byte, a delta that skips pixels
  // (left at index 0) and a run longer than the row.
  static const unsigned rle8[4][6] = {{6, 6, 6, 6, 6, 6}, {0, 0, 0, 4, 4, 4}, {1, 1, 0, 0, 0, 0}, {5, 5, 5, 7, 8, 9}};
  // The bottom row comes first: 3,5 is three fives, then 0,3 announces the literals 7 8 9 and a
  // pad byte, and 0,0 ends the row. In the next row 2,1 writes two ones and 0,2,1,1 moves one
  // right and one up, so 3,4 fills columns 3 to 5 of the row above. Finally 10,6 asks for ten
  // sixes where six fit.
  v.push_back({"rle8", [] {
                 return bmp_file({.width = 6, .height = 4, .bits = 8, .compression = 1, .palette = 256},
                                 {3, 5, 0, 3, 7, 8, 9, 0, 0, 0, 2, 1, 0, 2, 1, 1, 3, 4, 0, 0, 10, 6, 0, 1});
               }, Mode::P, {6, 4}, [](int x, int y, int) { return rle8[y][x]; }, 8});
  static const unsigned rle4[2][6] = {{10, 11, 12, 13, 14, 15}, {1, 2, 1, 2, 3, 4}};
  // In 4-bit runs the two halves of the byte alternate: 4,0x12 gives 1 2 1 2. The literals 3 4 5
  // follow, but the row has room for only two, so 5 is dropped. The six literals of the second row
  // fill three bytes and so need a pad byte.
  v.push_back({"rle4", [] {
                 return bmp_file({.width = 6, .height = 2, .bits = 4, .compression = 2, .palette = 16},
                                 {4, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 6, 0xAB, 0xCD, 0xEF, 0, 0, 1});
               }, Mode::P, {6, 2}, [](int x, int y, int) { return rle4[y][x]; }, 4});
  return v;
}

TEST(Bmp, EveryLayoutDecodes) {
  // A failed assertion in check_case returns from that function only, so the remaining layouts are
  // still tried, each named by the trace.
  for (const FileCase& c : bmp_cases()) {
    SCOPED_TRACE(c.name);
    check_case(c, Format::BMP);
  }
}

// Built afresh on each call, so a test can damage its copy: 54 bytes of headers and seven rows of
// 40 bytes, 334 in all.
Bytes valid_bmp24() { return bmp_file({}, bmp_rows(13, 7, false, put_bgr)); }

TEST(Bmp, DamagedHeadersAndDataAreErrors) {
  struct Bad {
    const char* name;
    Bytes file;
    bool in_header = true;  // else only decoding finds it
  };
  // Overwrites four bytes in little-endian order. In this file offset 10 holds the pixel offset,
  // 14 the info header's size and 18 the width.
  auto patched = [](std::size_t at, std::uint32_t value) {
    Bytes b = valid_bmp24();
    imgtest::Le le;
    le.u32(value);
    std::copy(le.b.begin(), le.b.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  Bytes truncated = valid_bmp24();
  truncated.resize(truncated.size() - 10);
  Bytes planes = valid_bmp24();
  // The plane count is a 16-bit field, so it is changed as a single byte; patched() would
  // overwrite the bit depth at byte 28 too.
  planes[26] = 2;
  // Each entry breaks one rule. Offset 20 points into the 54 header bytes, and the mask 0xF0F0 has
  // two separate groups of ones. The palette case declares 256 colours but stores four. In the
  // 16384 x 32768 case 64 bytes claim 536,870,912 pixels, while their 32 runs of 255 could fill
  // only 8160.
  std::vector<Bad> bad{
      {"pixels cut short", truncated},
      {"offset past the end", patched(10, 100000)},
      {"offset inside the header", patched(10, 20)},
      {"zero width", patched(18, 0)},
      {"two planes", planes},
      {"unknown header size", patched(14, 20)},
      {"huge", bmp_file({.width = 100000, .height = 100000}, {0, 0, 0, 0})},
      {"palette past the end", bmp_file({.bits = 8, .colours_used = 256, .palette = 4}, bmp_packed(13, 7, false, 8))},
      {"too many colours", bmp_file({.bits = 8, .colours_used = 1000, .palette = 256}, bmp_packed(13, 7, false, 8))},
      {"split mask", bmp_file({.bits = 16, .compression = 3, .masks = {0xF0F0, 0x0F00, 0x000F}},
                              bmp_rows(13, 7, false, [](Bytes& r, int, int) { r.insert(r.end(), {0, 0}); }))},
      {"top-down run-length", bmp_file({.width = 6, .height = -4, .bits = 8, .compression = 1, .palette = 256},
                                       {3, 5, 0, 0, 0, 1})},
      // Run-length streams are walked before the raster exists.
      {"run-length data ends early", bmp_file({.width = 6, .height = 4, .bits = 8, .compression = 1, .palette = 256},
                                              {3, 5, 0, 0, 3, 5})},
      {"absolute run past the end", bmp_file({.width = 6, .height = 4, .bits = 8, .compression = 1, .palette = 256},
                                             {0, 6, 1, 2})},
      {"end of bitmap before the last row",
       bmp_file({.width = 6, .height = 4, .bits = 8, .compression = 1, .palette = 256}, {3, 5, 0, 0, 0, 1})},
      {"a few bytes of runs claiming 16384 x 32768",
       bmp_file({.width = 16384, .height = 32768, .bits = 8, .compression = 1, .palette = 256},
                Bytes(64, 0xFF))},
      {"jpeg compression", bmp_file({.compression = 4}, bmp_rows(13, 7, false, put_bgr))},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_THROW(decode_image(b.file), ImageError);
    // Beyond refusing the file, decode_gray must give the same message as decode_image.
    EXPECT_TRUE(gray_as_converted(b.file));
    // probe_image is held to these refusals as well, and with the default kept that includes files
    // whose headers are in order but whose pixel data ends early.
    if (b.in_header) {
      EXPECT_THROW(probe_image(b.file), ImageError);
    }
  }
}

TEST(Bmp, GrayReaderMatchesTheConversionAfterDecoding) { check_gray_reader(bmp_cases()); }

TEST(Bmp, HugeHeaderNamesTheLimit) {
  const Bytes file = bmp_file({.width = 100000, .height = 100000}, {0, 0, 0, 0});
  try {
    decode_image(file);
    // Reached only if the oversized file was accepted.
    FAIL();
  } catch (const ImageError& e) {
    // The refusal must quote the dimensions from the header, width first.
    EXPECT_NE(std::string(e.what()).find("100000 x 100000"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------- TGA

struct TgaParams {
  // 1 is colour-mapped, 2 true colour and 3 gray; adding 8 makes the same kind run-length coded,
  // so 10 is compressed true colour.
  int type = 2;
  int width = 13, height = 7;
  int depth = 24;
  // 0x20 stores the top row first, 0x10 stores each row from the right, and the low four bits
  // count the alpha bits: 0x28 is top-down with eight of them.
  int descriptor = 0;
  // Index of the first stored colour, the number of colours stored and the bits in each. A length
  // of zero means the file has no map.
  int map_first = 0, map_length = 0, map_bits = 0;
  int id_length = 0;
};

// `pixel(x, y)` gives the stored bytes of one pixel; rows in the order the
// descriptor names; RLE packets run across rows.
Bytes tga_file(const TgaParams& s, const std::function<Bytes(int, int)>& pixel, const Bytes& map = {}) {
  // The header comes to 18 bytes, followed by the id field, the colour map and the pixels in that
  // order.
  Le f;
  f.u8(static_cast<unsigned>(s.id_length)).u8(s.map_length ? 1 : 0).u8(static_cast<unsigned>(s.type));
  f.u16(static_cast<unsigned>(s.map_first)).u16(static_cast<unsigned>(s.map_length)).u8(static_cast<unsigned>(s.map_bits));
  f.u16(0).u16(0).u16(static_cast<unsigned>(s.width)).u16(static_cast<unsigned>(s.height));
  f.u8(static_cast<unsigned>(s.depth)).u8(static_cast<unsigned>(s.descriptor));
  for (int i = 0; i < s.id_length; ++i) f.u8('i');
  f.raw(map);
  // All pixels are first listed in storage order, which lets the raw and the run-length writer
  // share the orientation logic and lets packets cross row ends.
  std::vector<Bytes> stream;
  for (int r = 0; r < s.height; ++r)
    for (int k = 0; k < s.width; ++k) {
      // With descriptor 0 the first stored pixel is x = 0, y = 6 of a 13 x 7 image; with both
      // direction bits set it is x = 12, y = 0.
      const int y = s.descriptor & 0x20 ? r : s.height - 1 - r;
      const int x = s.descriptor & 0x10 ? s.width - 1 - k : k;
      stream.push_back(pixel(x, y));
    }
  if (!(s.type & 8)) {
    for (const Bytes& p : stream) f.raw(p);
    return f.b;
  }
  // Packets hold at most 128 pixels, because the count less one has to fit in seven bits. `i`
  // advances by the pixels consumed, not by bytes.
  for (std::size_t i = 0; i < stream.size();) {
    std::size_t run = 1;
    while (i + run < stream.size() && run < 128 && stream[i + run] == stream[i]) ++run;
    if (run > 1) {
      // The high bit marks a run: three equal pixels become 0x82 and one copy of the pixel.
      f.u8(0x80 | static_cast<unsigned>(run - 1)).raw(stream[i]);
      i += run;
      continue;
    }
    // A raw packet stops before two equal pixels, which then open a run. For A B C C it takes A
    // and B with count byte 1, and the next packet is 0x81 and C.
    std::size_t raw = 1;
    while (i + raw < stream.size() && raw < 128 && !(i + raw + 1 < stream.size() && stream[i + raw] == stream[i + raw + 1])) ++raw;
    f.u8(static_cast<unsigned>(raw - 1));
    for (std::size_t k = 0; k < raw; ++k) f.raw(stream[i + k]);
    i += raw;
  }
  return f.b;
}

// Runs of three equal pixels, so that RLE files mix run and raw packets.
unsigned runs(int x, int y, int c) { return x % 7 < 3 ? pattern(0, y, c) : pattern(x, y, c); }

// Writes only the stored part of the map. Entry i keeps the colour of its absolute index, so a map
// starting at 10 begins with palette_entry(10), not palette_entry(0).
Bytes tga_map(int first, int length, int bits) {
  Le m;
  for (int i = first; i < first + length; ++i) {
    const unsigned r = imgtest::palette_entry(i, 0), g = imgtest::palette_entry(i, 1), b = imgtest::palette_entry(i, 2);
    if (bits == 16) m.u16((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    else m.u8(b).u8(g).u8(r);
    // The fourth byte of a 32-bit entry is written as 0x80, yet the mapped cases expect a plain P
    // raster and compare only three channels.
    if (bits == 32) m.u8(0x80);
  }
  return m.b;
}

// Gives the pixel in stored order, blue first, with channel 3 last if there is alpha.
Bytes bgr_of(const Expected& f, int x, int y, bool alpha) {
  Bytes p{static_cast<std::uint8_t>(f(x, y, 2)), static_cast<std::uint8_t>(f(x, y, 1)), static_cast<std::uint8_t>(f(x, y, 0))};
  if (alpha) p.push_back(static_cast<std::uint8_t>(f(x, y, 3)));
  return p;
}

std::vector<FileCase> tga_cases() {
  const Size sz{13, 7};
  const Expected pat = same();
  const Expected rl = runs;
  std::vector<FileCase> v;
  // The same function supplies the stored bytes and the expected samples. The stored lambdas copy
  // `s`, `f` and `alpha`, since they run after this call has returned; only `v` is used by
  // reference.
  auto truecolor = [&](const char* name, TgaParams s, bool alpha, const Expected& f) {
    v.push_back({name, [=] { return tga_file(s, [=](int x, int y) { return bgr_of(f, x, y, alpha); }); },
                 alpha ? Mode::RGBA : Mode::RGB, sz, f});
  };
  truecolor("rgb24", {}, false, pat);
  truecolor("rgb24_top_down", {.descriptor = 0x20}, false, pat);
  truecolor("rgb24_right_to_left", {.descriptor = 0x10}, false, pat);
  truecolor("rgb24_id_field", {.id_length = 5}, false, pat);
  // The 8 in the descriptor declares the fourth byte as alpha, matching the RGBA mode expected.
  truecolor("rgba32", {.depth = 32, .descriptor = 8}, true, pat);
  truecolor("rgb24_rle", {.type = 10}, false, rl);
  truecolor("rgba32_rle_top_down", {.type = 10, .depth = 32, .descriptor = 0x28}, true, rl);
  truecolor("rgb24_rle_right_to_left", {.type = 10, .descriptor = 0x10}, false, rl);
  truecolor("rgba32_rle_top_down_right_to_left", {.type = 10, .depth = 32, .descriptor = 0x38}, true, rl);
  // Four equal rows: one run packet that spans them.
  truecolor("rgb24_rle_run_across_rows", {.type = 10}, false, [](int x, int y, int c) { return y < 4 ? 40u + c : pattern(x, y, c); });

  auto five_bits = [](int x, int y, int c) { return pattern(x, y, c) >> 3; };
  // Five bits for each colour, with the top bit set on the squares where x + y is odd if alpha is
  // wanted. The rgba16 case expects 255 on exactly those squares and 0 on the others.
  auto pixel555 = [=](int x, int y, bool alpha_bit) {
    Le le;
    le.u16(five_bits(x, y, 0) << 10 | five_bits(x, y, 1) << 5 | five_bits(x, y, 2) | (alpha_bit && (x + y) % 2 ? 0x8000 : 0));
    return le.b;
  };
  // A depth of 15 still takes two bytes a pixel; the spare top bit is left clear and the result
  // has no alpha.
  v.push_back({"rgb15", [=] { return tga_file({.depth = 15}, [=](int x, int y) { return pixel555(x, y, false); }); },
               Mode::RGB, sz, [=](int x, int y, int c) { return scaled(five_bits(x, y, c), 5); }});
  // Same pixel size as above, but the descriptor declares one alpha bit, so the expected mode
  // changes to RGBA.
  v.push_back({"rgba16", [=] { return tga_file({.depth = 16, .descriptor = 1}, [=](int x, int y) { return pixel555(x, y, true); }); },
               Mode::RGBA, sz, [=](int x, int y, int c) {
                 return c == 3 ? ((x + y) % 2 ? 255u : 0u) : scaled(five_bits(x, y, c), 5);
               }});
  v.push_back({"rgb15_rle_top_down", [=] {
                 return tga_file({.type = 10, .depth = 15, .descriptor = 0x20}, [=](int x, int y) { return pixel555(x, y, false); });
               }, Mode::RGB, sz, [=](int x, int y, int c) { return scaled(five_bits(x, y, c), 5); }});

  // The alpha byte comes from channel 1 of `f`, because an LA raster keeps its alpha there and is
  // compared with the same function.
  auto gray = [](const Expected& f, bool alpha) {
    return [=](int x, int y) {
      Bytes p{static_cast<std::uint8_t>(f(x, y, 0))};
      if (alpha) p.push_back(static_cast<std::uint8_t>(f(x, y, 1)));
      return p;
    };
  };
  v.push_back({"gray8", [=] { return tga_file({.type = 3, .depth = 8}, gray(pat, false)); }, Mode::L, sz, pat});
  v.push_back({"gray8_rle", [=] { return tga_file({.type = 11, .depth = 8}, gray(rl, false)); }, Mode::L, sz, rl});
  v.push_back({"gray_alpha16", [=] { return tga_file({.type = 3, .depth = 16, .descriptor = 8}, gray(pat, true)); },
               Mode::LA, sz, pat});
  v.push_back({"gray_alpha16_rle_right_to_left",
               [=] { return tga_file({.type = 11, .depth = 16, .descriptor = 0x18}, gray(rl, true)); }, Mode::LA, sz, rl});

  // Indices lie from `lo` to lo + n - 1, so with 10 and 20 they are 10 to 29, the entries the map
  // stores. The first three columns of each seven repeat, giving the run-length files real runs.
  auto index = [](unsigned lo, unsigned n) {
    return [=](int x, int y, int) { return lo + (x % 7 < 3 ? pattern(0, y, 0) : pattern(x, y, 0)) % n; };
  };
  v.push_back({"mapped24", [=] {
                 return tga_file({.type = 1, .depth = 8, .map_length = 256, .map_bits = 24}, gray(index(0, 256), false),
                                 tga_map(0, 256, 24));
               }, Mode::P, sz, index(0, 256), 8});
  v.push_back({"mapped32_rle", [=] {
                 return tga_file({.type = 9, .depth = 8, .map_length = 256, .map_bits = 32}, gray(index(0, 256), false),
                                 tga_map(0, 256, 32));
               }, Mode::P, sz, index(0, 256), 8});
  // A map that starts at entry 10: index 10 names its first stored colour.
  v.push_back({"mapped16_offset", [=] {
                 return tga_file({.type = 1, .depth = 8, .map_first = 10, .map_length = 20, .map_bits = 16},
                                 gray(index(10, 20), false), tga_map(10, 20, 16));
               }, Mode::P, sz, index(10, 20)});
  // No palette_bits here either: the offset map is tested for its indices only, and its colours
  // have a test of their own below.
  v.push_back({"mapped16_offset_rle_top_down", [=] {
                 return tga_file({.type = 9, .depth = 8, .descriptor = 0x20, .map_first = 10, .map_length = 20, .map_bits = 16},
                                 gray(index(10, 20), false), tga_map(10, 20, 16));
               }, Mode::P, sz, index(10, 20)});
  return v;
}

TEST(Tga, EveryLayoutDecodes) {
  for (const FileCase& c : tga_cases()) {
    SCOPED_TRACE(c.name);
    check_case(c, Format::TGA);
  }
}

TEST(Tga, GrayReaderMatchesTheConversionAfterDecoding) { check_gray_reader(tga_cases()); }

// Every pixel holds index 10, so the image itself is plain and the palette is what is examined.
TEST(Tga, MapWithOffsetFillsItsOwnEntries) {
  const Bytes file = tga_file({.type = 1, .depth = 8, .map_first = 10, .map_length = 20, .map_bits = 16},
                              [](int, int) { return Bytes{10}; }, tga_map(10, 20, 16));
  // Stored entry 0 must end up at palette index 10, bytes 30 to 32. Colours passed through five
  // bits, so a component of 200 is stored as 25 and comes back as 206.
  const Raster r = decode_image(file);
  for (int i = 10; i < 30; ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(r.palette()[static_cast<std::size_t>(3 * i + c)], scaled(imgtest::palette_entry(i, c) >> 3, 5));
  // The entries below the first stored one are not filled from the map; the first byte of entry 0
  // stands for them.
  EXPECT_EQ(r.palette()[0], 0);
}

TEST(Tga, DamagedFilesAreErrors) {
  auto rgb = [](int x, int y) { return bgr_of(same(), x, y, false); };
  Bytes truncated = tga_file({}, rgb);
  // One byte less than the 18 + 273 bytes needed is already enough to be refused.
  truncated.resize(truncated.size() - 1);
  Bytes rle_short = tga_file({.type = 10}, rgb);
  rle_short.resize(rle_short.size() / 2);
  Bytes map_past_end = tga_file({.type = 1, .depth = 8, .map_length = 256, .map_bits = 24}, [](int, int) { return Bytes{1}; },
                                tga_map(0, 16, 24));
  // The header declares 256 x 3 = 768 map bytes, but the file is set to 218 bytes in total, so the
  // map cannot fit.
  map_past_end.resize(18 + 200);
  // The depth case asks for true colour at 8 bits. The last entry is a bare 18-byte header for
  // 65535 x 65535, or 4,294,836,225 pixels, with 300 zero bytes behind it.
  struct Bad {
    const char* name;
    Bytes file;
  } bad[] = {
      {"pixels cut short", truncated},
      {"run-length data ends early", rle_short},
      {"colour map past the end", map_past_end},
      {"depth that does not fit the type", tga_file({.depth = 8}, [](int, int) { return Bytes{1}; })},
      {"over the pixel limit", Le().u8(0).u8(0).u8(2).zeros(9).u16(65535).u16(65535).u8(24).u8(0).zeros(300).b},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_THROW(decode_image(b.file), ImageError);
    // The gray reader has to reject these with the same words.
    EXPECT_TRUE(gray_as_converted(b.file));
  }
}

}  // namespace
