// PNG, TIFF and JPEG decoding: every colour model each format can hold,
// written by the reference libraries, and the models that are refused.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <string>

#include "engine/convert.h"
#include "engine/resample.h"
#include "image/codec.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::Bytes;
using imgtest::pattern;

// What a decoded sample must be, from the level that was written.
enum class Expect { Same, Bit, Scale2, Scale4, High, Invert, InvertBit, InvertScale4 };

// Turns a written level into the 8-bit sample the decoder must return. Small depths are stretched
// so that the largest level becomes 255: at 2 bits, level 3 gives 3 * 85 = 255, and at 4 bits,
// level 15 gives 15 * 17 = 255. The level must already be masked to the file's depth, or the
// products leave the byte range.
unsigned expected_value(Expect e, unsigned level) {
  switch (e) {
    case Expect::Same: return level;
    case Expect::Bit: return level ? 255 : 0;
    case Expect::Scale2: return level * 85;
    case Expect::Scale4: return level * 17;
    // 16-bit samples are cut, not rounded: 0x12FF must become 0x12, not 0x13.
    case Expect::High: return level >> 8;
    case Expect::Invert: return 255 - level;
    case Expect::InvertBit: return level ? 0 : 255;
    // The level is inverted in its own 4-bit range before it is stretched: level 4 gives (15 - 4)
    // * 17 = 187.
    case Expect::InvertScale4: return (15 - level) * 17;
  }
  // Needed because an enum may hold a value that no case names; the switch itself returns for the
  // listed ones.
  return 0;
}

// The header and the decoded raster both give format, model and size; a
// raster that does not is a fatal failure, so no pixels are compared.
void probe_and_decode(const Bytes& file, Format format, Mode mode, Size size, Raster& out) {
  // The header checks are EXPECTs, so a wrong format, mode and size are reported together and the
  // decode still runs.
  const ImageInfo info = probe_image(file);
  EXPECT_EQ(info.format, format);
  EXPECT_EQ(info.mode, mode);
  EXPECT_EQ(info.size, size);
  out = decode_image(file);
  // ASSERT leaves the function with a plain return, which compiles only in a void function; that
  // is why the raster goes back through out.
  ASSERT_EQ(out.mode(), mode);
  ASSERT_EQ(out.size(), size);
}

// Compares the entries that an index of this depth can reach, 16 of them at 4 bits. The palette is
// read as interleaved triples, so entry 2, channel 1 is byte 3 * 2 + 1 = 7. A failed ASSERT ends
// this helper but not the test that called it.
void expect_palette(const Raster& r, int bits) {
  ASSERT_TRUE(r.mode() == Mode::P || r.mode() == Mode::PA);
  for (int i = 0; i < (1 << bits); ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(r.palette()[static_cast<std::size_t>(3 * i + c)], imgtest::palette_entry(i, c)) << "entry " << i;
}

// One row of the PNG table: the first fields say how the file is written, while mode and expect
// say what must come out of it.
struct PngCase {
  const char* name;
  int color_type;
  int bits;
  bool interlace;
  bool trns;
  Mode mode;
  Expect expect;
};

// Carries no state of its own; it ties the test body below to the table of cases.
class PngModels : public ::testing::TestWithParam<PngCase> {};

// Writes a file from a level function, decodes it, and checks the pixels against the same
// function, so no reference images are stored.
TEST_P(PngModels, DecodesModelAndValues) {
  const PngCase& c = GetParam();
  // Neither side is a multiple of 8. At 1 bit a row of 13 pixels ends inside its second byte, and
  // interlaced passes end in partial blocks.
  const int w = 13, h = 11;
  // 16-bit samples differ in both bytes, so a low byte taken shows.
  auto level = [&](int x, int y, int ch) {
    // The shift binds tighter than the bitwise or, so the first pattern value is the high byte and
    // the second the low one. Below 16 bits the mask keeps the level in range: 0xAB at 4 bits
    // becomes 0xB.
    return c.bits == 16 ? pattern(x, y, ch) << 8 | pattern(y, x, ch + 1) : pattern(x, y, ch) & ((1u << c.bits) - 1);
  };
  const Bytes file = imgtest::make_png(w, h, {c.color_type, c.bits, c.interlace, c.trns}, level);

  Raster r;
  // The wrapper is needed because a fatal failure inside the helper returns from the helper alone;
  // without it the pixel checks would go on with a raster of the wrong shape.
  ASSERT_NO_FATAL_FAILURE(probe_and_decode(file, Format::PNG, c.mode, {w, h}, r));
  EXPECT_TRUE(imgtest::pixels_match(r, [&](int x, int y, int ch) { return expected_value(c.expect, level(x, y, ch)); }));
  // For palette files the pixel check above compares indices, so a wrong colour table would pass
  // unless it is compared here.
  if (c.mode == Mode::P) expect_palette(r, c.bits);

  // Made gray while decoding, the values of a conversion after it.
  const Raster gray = decode_gray(file);
  // Taken from the raster that was just checked, which makes the separate conversion the reference
  // for the decoder's own gray path.
  const Raster expected = engine::to_gray(r);
  ASSERT_EQ(gray.mode(), Mode::L);
  ASSERT_EQ(gray.size(), expected.size());
  // This form of std::equal takes no end for the second range and reads as many bytes there as
  // gray holds; the size check above must come first.
  EXPECT_TRUE(std::equal(gray.bytes().begin(), gray.bytes().end(), expected.bytes().begin()));
}

// One-bit gray stays Bilevel while 2 and 4 bits widen to L. Palette rows expect unscaled indices
// at every depth, and transparency on a palette leaves the mode at P. The last argument names the
// tests after the rows, so the names must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Png, PngModels,
    ::testing::Values(PngCase{"gray1", PNG_COLOR_TYPE_GRAY, 1, false, false, Mode::Bilevel, Expect::Bit},
                      PngCase{"gray1_interlaced", PNG_COLOR_TYPE_GRAY, 1, true, false, Mode::Bilevel, Expect::Bit},
                      PngCase{"gray2", PNG_COLOR_TYPE_GRAY, 2, false, false, Mode::L, Expect::Scale2},
                      PngCase{"gray4", PNG_COLOR_TYPE_GRAY, 4, false, false, Mode::L, Expect::Scale4},
                      PngCase{"gray8", PNG_COLOR_TYPE_GRAY, 8, false, false, Mode::L, Expect::Same},
                      PngCase{"gray8_interlaced", PNG_COLOR_TYPE_GRAY, 8, true, false, Mode::L, Expect::Same},
                      PngCase{"gray_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, Mode::LA, Expect::Same},
                      PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, Mode::RGB, Expect::Same},
                      PngCase{"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, Mode::RGB, Expect::Same},
                      PngCase{"rgba8", PNG_COLOR_TYPE_RGBA, 8, false, false, Mode::RGBA, Expect::Same},
                      PngCase{"gray_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, Mode::LA, Expect::High},
                      PngCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, Mode::RGB, Expect::High},
                      PngCase{"rgb16_interlaced", PNG_COLOR_TYPE_RGB, 16, true, false, Mode::RGB, Expect::High},
                      PngCase{"rgba16", PNG_COLOR_TYPE_RGBA, 16, false, false, Mode::RGBA, Expect::High},
                      PngCase{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false, Mode::P, Expect::Same},
                      PngCase{"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false, Mode::P, Expect::Same},
                      PngCase{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false, Mode::P, Expect::Same},
                      PngCase{"palette4_interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, false, Mode::P, Expect::Same},
                      PngCase{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false, Mode::P, Expect::Same},
                      PngCase{"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, false, true, Mode::P, Expect::Same}),
    [](const auto& p) { return std::string(p.param.name); });

// Each of the five filters alone, at every pixel width the filters step by
// (1, 2, 3, 4, 6 and 8 bytes), rows moved down while they are unfiltered.
TEST(PngFilters, EachFilterAloneAtEveryPixelWidth) {
  // The filters look back by whole bytes, never less than one: 4-bit gray therefore steps by 1
  // like 8-bit gray, and 16-bit RGB steps by 3 * 2 = 6.
  const struct {
    int color_type, bits;
  } layouts[] = {{PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 4},  {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                 {PNG_COLOR_TYPE_RGB, 8},        {PNG_COLOR_TYPE_RGBA, 8},  {PNG_COLOR_TYPE_RGB, 16},
                 {PNG_COLOR_TYPE_RGBA, 16}};
  // These constants are bit masks of permitted filters. With a single one permitted, libpng has no
  // choice to make from row to row.
  for (const int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
    for (const auto& l : layouts) {
      for (const bool interlace : {false, true}) {
        // Names the current combination in a failure message, since the loops run as one test.
        SCOPED_TRACE("filter " + std::to_string(filter) + ", type " + std::to_string(l.color_type) + "/" +
                     std::to_string(l.bits) + (interlace ? ", interlaced" : ""));
        auto level = [&](int x, int y, int c) {
          return l.bits == 16 ? pattern(x, y, c) << 8 | pattern(y, x, c + 1) : pattern(x, y, c) & ((1u << l.bits) - 1);
        };
        imgtest::PngParams params{l.color_type, l.bits, interlace};
        params.filters = filter;
        // At 37 pixels a 4-bit row takes 18.5 bytes, so its last byte is half used. The size is
        // also large enough for all seven interlace passes to hold pixels.
        const Bytes file = imgtest::make_png(37, 40, params, level);
        const Raster r = decode_image(file);
        // The layout list holds just one 4-bit entry, and that is gray, so Scale4 is right for it.
        // A 4-bit palette layout added there would need Same instead.
        const Expect e = l.bits == 16 ? Expect::High : l.bits == 4 ? Expect::Scale4 : Expect::Same;
        EXPECT_TRUE(imgtest::pixels_match(r, [&](int x, int y, int c) { return expected_value(e, level(x, y, c)); }));
        const Raster gray = decode_gray(file);
        const Raster expected = engine::to_gray(r);
        // With both ends given, std::equal compares the lengths too, so a gray raster of another
        // byte count fails without a separate size check.
        EXPECT_TRUE(std::equal(gray.bytes().begin(), gray.bytes().end(), expected.bytes().begin(), expected.bytes().end()));
      }
    }
  }
}

// The thumbnail is made from the rows as they are decoded, with the pixels
// of one made afterwards; interlaced rows come only at the end, so not there.
TEST(PngRows, ReachTheThumbnailWhileDecodingUnlessInterlaced) {
  // from_rows is the expected answer of has_all_rows; it is false for the interlaced entry.
  const struct {
    int color_type, bits;
    bool interlace, from_rows;
  } cases[] = {{PNG_COLOR_TYPE_GRAY, 8, false, true},
               {PNG_COLOR_TYPE_RGB, 8, false, true},
               {PNG_COLOR_TYPE_RGBA, 16, false, true},
               {PNG_COLOR_TYPE_RGB, 8, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.color_type) + "/" + std::to_string(c.bits) + (c.interlace ? " interlaced" : ""));
    const Bytes file = imgtest::make_png(640, 333, {c.color_type, c.bits, c.interlace}, pattern);
    // Must exist before the decode, since it is handed in to receive the rows.
    engine::ThumbnailRows rows({150, 150});
    const Raster image = decode_image(file, &rows);
    EXPECT_EQ(rows.has_all_rows(), c.from_rows);
    // The full image is passed as well, because the interlaced case must still give a thumbnail
    // although has_all_rows is false.
    const Raster a = rows.finish(image);
    // The reference is made from the finished raster with the same box; the bytes must be
    // identical, with no tolerance for rounding.
    const Raster b = engine::make_thumbnail(image, {150, 150});
    EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end()));
  }
}

// One row of the TIFF table. The expect rule covers the colour channels; extra channels are
// compared with the level unchanged.
struct TiffCase {
  const char* name;
  imgtest::TiffParams params;
  Mode mode;
  Expect expect;
};

// Holds no state; it joins the test body to the TIFF table.
class TiffModels : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffModels, DecodesModelAndValues) {
  const TiffCase& c = GetParam();
  // Tiled images span partial tiles on both axes; strips end in a short one.
  const int w = c.params.tiled ? 37 : 13, h = c.params.tiled ? 21 : 7;
  // At 16 bits the mask is 0xFFFF and the pattern value passes through. The shift needs a depth
  // below 32, which holds for the rows of this table.
  auto level = [&](int x, int y, int ch) { return pattern(x, y, ch) & ((1u << c.params.bits) - 1); };
  const Bytes file = imgtest::make_tiff(w, h, c.params, level);

  Raster r;
  ASSERT_NO_FATAL_FAILURE(probe_and_decode(file, Format::TIFF, c.mode, {w, h}, r));
  // For RGBA with one extra sample this is 4 - 1 = 3, so channel 3 is treated as alpha; without
  // extra samples it equals the channel count.
  const int colour = r.channels() - c.params.extra;
  EXPECT_TRUE(imgtest::pixels_match(r, [&](int x, int y, int ch) {
    // Inversion for min-is-white applies to the gray value, not to alpha.
    return ch < colour ? expected_value(c.expect, level(x, y, ch)) : level(x, y, ch);
  }));
  if (c.mode == Mode::P || c.mode == Mode::PA) expect_palette(r, c.params.bits);
}

// Sets what the cases vary most and leaves the other parameters at their defaults. spp counts
// alpha too, so RGB with alpha is given as 4.
imgtest::TiffParams tiff(std::uint16_t photometric, int bits, int spp) {
  imgtest::TiffParams s{photometric};
  s.bits = bits;
  s.spp = spp;
  return s;
}
// The parameters with one field set, so that the table reads as words.
template <auto field, auto value>
imgtest::TiffParams with_field(imgtest::TiffParams s) {
  // The parameters come in by value, so a call changes a copy and the setters can be nested in one
  // table row.
  s.*field = value;
  return s;
}
// Sets the number of extra samples but does not raise spp; the inner tiff call must already
// include the alpha sample.
constexpr auto with_alpha = with_field<&imgtest::TiffParams::extra, 1>;
constexpr auto separate = with_field<&imgtest::TiffParams::separate, true>;
constexpr auto tiled = with_field<&imgtest::TiffParams::tiled, true>;
constexpr auto big_endian = with_field<&imgtest::TiffParams::big_endian, true>;
// Horizontal prediction stores the difference from the previous sample, so decoding must add the
// samples up again along the row.
constexpr auto predicted = with_field<&imgtest::TiffParams::predictor, std::uint16_t{PREDICTOR_HORIZONTAL}>;
// A plain function, because the compression differs from row to row, whereas the setters above
// have their value fixed in the template.
imgtest::TiffParams compressed(imgtest::TiffParams s, std::uint16_t compression) {
  s.compression = compression;
  return s;
}

// Min-is-white rows expect inverted gray, so level 0 must come out as 255. Palette indices and
// CMYK samples are expected as written. Tiled, separate, compressed and big-endian variants keep
// the mode and values of their plain form, since layout must not change the pixels.
INSTANTIATE_TEST_SUITE_P(
    Tiff, TiffModels,
    ::testing::Values(
        TiffCase{"black1", tiff(PHOTOMETRIC_MINISBLACK, 1, 1), Mode::Bilevel, Expect::Bit},
        TiffCase{"white1", tiff(PHOTOMETRIC_MINISWHITE, 1, 1), Mode::Bilevel, Expect::InvertBit},
        TiffCase{"white1_tiled", tiled(tiff(PHOTOMETRIC_MINISWHITE, 1, 1)), Mode::Bilevel, Expect::InvertBit},
        TiffCase{"black1_packbits", compressed(tiff(PHOTOMETRIC_MINISBLACK, 1, 1), COMPRESSION_PACKBITS), Mode::Bilevel,
                 Expect::Bit},
        TiffCase{"black2", tiff(PHOTOMETRIC_MINISBLACK, 2, 1), Mode::L, Expect::Scale2},
        TiffCase{"black4", tiff(PHOTOMETRIC_MINISBLACK, 4, 1), Mode::L, Expect::Scale4},
        TiffCase{"white4", tiff(PHOTOMETRIC_MINISWHITE, 4, 1), Mode::L, Expect::InvertScale4},
        TiffCase{"black8", tiff(PHOTOMETRIC_MINISBLACK, 8, 1), Mode::L, Expect::Same},
        TiffCase{"white8", tiff(PHOTOMETRIC_MINISWHITE, 8, 1), Mode::L, Expect::Invert},
        TiffCase{"black8_lzw", compressed(tiff(PHOTOMETRIC_MINISBLACK, 8, 1), COMPRESSION_LZW), Mode::L, Expect::Same},
        TiffCase{"gray_alpha", with_alpha(tiff(PHOTOMETRIC_MINISBLACK, 8, 2)), Mode::LA, Expect::Same},
        TiffCase{"white_alpha", with_alpha(tiff(PHOTOMETRIC_MINISWHITE, 8, 2)), Mode::LA, Expect::Invert},
        TiffCase{"gray_alpha_separate", separate(with_alpha(tiff(PHOTOMETRIC_MINISBLACK, 8, 2))), Mode::LA, Expect::Same},
        TiffCase{"palette4", tiff(PHOTOMETRIC_PALETTE, 4, 1), Mode::P, Expect::Same},
        TiffCase{"palette4_tiled", tiled(tiff(PHOTOMETRIC_PALETTE, 4, 1)), Mode::P, Expect::Same},
        TiffCase{"palette8", tiff(PHOTOMETRIC_PALETTE, 8, 1), Mode::P, Expect::Same},
        TiffCase{"palette8_alpha", with_alpha(tiff(PHOTOMETRIC_PALETTE, 8, 2)), Mode::PA, Expect::Same},
        TiffCase{"rgb", tiff(PHOTOMETRIC_RGB, 8, 3), Mode::RGB, Expect::Same},
        TiffCase{"rgb_separate", separate(tiff(PHOTOMETRIC_RGB, 8, 3)), Mode::RGB, Expect::Same},
        TiffCase{"rgb_tiled", tiled(tiff(PHOTOMETRIC_RGB, 8, 3)), Mode::RGB, Expect::Same},
        TiffCase{"rgb_tiled_separate", tiled(separate(tiff(PHOTOMETRIC_RGB, 8, 3))), Mode::RGB, Expect::Same},
        TiffCase{"rgb_deflate", compressed(tiff(PHOTOMETRIC_RGB, 8, 3), COMPRESSION_ADOBE_DEFLATE), Mode::RGB,
                 Expect::Same},
        TiffCase{"rgba", with_alpha(tiff(PHOTOMETRIC_RGB, 8, 4)), Mode::RGBA, Expect::Same},
        TiffCase{"rgba_tiled", tiled(with_alpha(tiff(PHOTOMETRIC_RGB, 8, 4))), Mode::RGBA, Expect::Same},
        TiffCase{"cmyk", tiff(PHOTOMETRIC_SEPARATED, 8, 4), Mode::CMYK, Expect::Same},
        TiffCase{"cmyk_separate", separate(tiff(PHOTOMETRIC_SEPARATED, 8, 4)), Mode::CMYK, Expect::Same},
        // 16-bit colour keeps each sample's high byte (the level; the low
        // byte differs).
        TiffCase{"rgb16", tiff(PHOTOMETRIC_RGB, 16, 3), Mode::RGB, Expect::Same},
        TiffCase{"rgb16_big_endian", big_endian(tiff(PHOTOMETRIC_RGB, 16, 3)), Mode::RGB, Expect::Same},
        TiffCase{"rgb16_separate_deflate_predictor",
                 predicted(separate(compressed(tiff(PHOTOMETRIC_RGB, 16, 3), COMPRESSION_ADOBE_DEFLATE))), Mode::RGB,
                 Expect::Same},
        TiffCase{"rgba16_tiled", tiled(with_alpha(tiff(PHOTOMETRIC_RGB, 16, 4))), Mode::RGBA, Expect::Same},
        TiffCase{"cmyk16", tiff(PHOTOMETRIC_SEPARATED, 16, 4), Mode::CMYK, Expect::Same},
        TiffCase{"cmyk16_big_endian_lzw", big_endian(compressed(tiff(PHOTOMETRIC_SEPARATED, 16, 4), COMPRESSION_LZW)),
                 Mode::CMYK, Expect::Same}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Tiff, AssociatedAlphaIsUndone) {
  // Colour stored multiplied by alpha 51 (one fifth) comes back five times larger.
  imgtest::TiffParams params = with_alpha(tiff(PHOTOMETRIC_RGB, 8, 4));
  // Marks the extra sample as associated alpha, meaning that the colour samples are already
  // multiplied by it.
  params.extra_type = EXTRASAMPLE_ASSOCALPHA;
  // Cycles along the diagonals through opaque, one fifth and fully transparent, so neighbouring
  // pixels need different treatment.
  auto alpha = [](int x, int y) { return (x + y) % 3 == 0 ? 255u : (x + y) % 3 == 1 ? 51u : 0u; };
  // Rounded down to a multiple of 5 so that the division is exact: 203 becomes 200, is stored as
  // 40 at alpha 51, and returns as 40 * 255 / 51 = 200.
  auto colour = [](int x, int y, int c) { return pattern(x, y, c) / 5 * 5; };
  const Bytes file = imgtest::make_tiff(9, 6, params, [&](int x, int y, int c) {
    if (c == 3) return alpha(x, y);
    return alpha(x, y) == 255 ? colour(x, y, c) : alpha(x, y) == 51 ? colour(x, y, c) / 5 : 0u;
  });
  const Raster r = decode_image(file);
  ASSERT_EQ(r.mode(), Mode::RGBA);
  EXPECT_TRUE(imgtest::pixels_match(r, [&](int x, int y, int c) {
    if (c == 3) return alpha(x, y);
    // With alpha 0 the stored colour is 0 and cannot be recovered, so black is expected instead of
    // a division by zero.
    return alpha(x, y) ? colour(x, y, c) : 0u;
  }));
}

TEST(Tiff, JpegCompressedYCbCrDecodesAsRgb) {
  // JPEG is an optional codec of libtiff; a build without it skips the test instead of failing.
  if (!TIFFIsCODECConfigured(COMPRESSION_JPEG)) GTEST_SKIP() << "libtiff without JPEG";
  // Smooth content keeps the JPEG loss small.
  const int w = 32, h = 16;
  Bytes rgb;
  // The largest value is 40 + 31 * 4 + 15 * 3 + 2 * 20 = 249, so the gradient never wraps in a
  // byte, which would put a hard edge into the picture.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(40 + x * 4 + y * 3 + c * 20));
  const imgtest::TempDir dir;
  const std::string path = (dir / "ycbcr.tiff").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  // Must be set before the JPEG colour mode and quality below, because those tags belong to the
  // codec and are unknown until it is chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  // Lets the strip be handed over as RGB while the codec converts it to the YCbCr that the file
  // declares.
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
  // Equal to the image height, so the one strip written below holds the whole picture.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  // libtiff returns -1 on failure, so zero or more means that the strip was accepted.
  ASSERT_GE(TIFFWriteEncodedStrip(t, 0, rgb.data(), static_cast<tmsize_t>(rgb.size())), 0);
  // Closing writes the directory; the file is not complete until then and must not be read
  // earlier.
  TIFFClose(t);
  const Bytes file = imgtest::read_bytes(path);

  EXPECT_EQ(probe_image(file).mode, Mode::RGB);
  const Raster r = decode_image(file);
  ASSERT_EQ(r.mode(), Mode::RGB);
  // The source buffer is interleaved, three bytes a pixel, row after row. The tolerance of 6
  // allows for quantisation, colour conversion and reduced chroma.
  EXPECT_TRUE(imgtest::pixels_match(r, [&](int x, int y, int c) { return rgb[static_cast<std::size_t>((y * w + x) * 3 + c)]; }, 6));
}

// Models outside the accepted list, refused from the header and on decode.
struct Refused {
  const char* name;
  Bytes file;
};

// Builds the files in memory, one for each refused model. They are well formed apart from their
// model, so a refusal comes from the colour model and not from damage.
std::vector<Refused> refused_files() {
  auto level16 = [](int x, int y, int c) { return pattern(x, y, c); };
  std::vector<Refused> v;
  // Gray at 16 bits is refused in PNG without alpha, while the PNG table above accepts 16-bit gray
  // with alpha as LA.
  v.push_back({"png_gray16", imgtest::make_png(5, 4, {PNG_COLOR_TYPE_GRAY, 16}, level16)});
  v.push_back({"png_gray16_interlaced", imgtest::make_png(5, 4, {PNG_COLOR_TYPE_GRAY, 16, true}, level16)});
  v.push_back({"tiff_gray16", imgtest::make_tiff(5, 4, tiff(PHOTOMETRIC_MINISBLACK, 16, 1), level16)});
  // Unlike PNG, TIFF refuses 16-bit gray even with alpha.
  v.push_back({"tiff_gray_alpha16", imgtest::make_tiff(5, 4, with_alpha(tiff(PHOTOMETRIC_MINISBLACK, 16, 2)), level16)});
  v.push_back({"tiff_palette16", imgtest::make_tiff(5, 4, tiff(PHOTOMETRIC_PALETTE, 16, 1), level16)});
  v.push_back({"tiff_gray32", imgtest::make_tiff(5, 4, tiff(PHOTOMETRIC_MINISBLACK, 32, 1), level16)});
  imgtest::TiffParams fp = tiff(PHOTOMETRIC_MINISBLACK, 32, 1);
  // Has the same depth and channel count as the case before it; the sample format tag is what sets
  // float apart from integer.
  fp.format = SAMPLEFORMAT_IEEEFP;
  v.push_back({"tiff_float32", imgtest::make_tiff(5, 4, fp, level16)});
  // Five samples, CMYK plus alpha; plain CMYK with four is accepted above.
  v.push_back({"tiff_cmyk_alpha", imgtest::make_tiff(5, 4, with_alpha(tiff(PHOTOMETRIC_SEPARATED, 8, 5)), level16)});
  return v;
}

// The probe has to refuse as well, so that a caller learns from the header that decoding would
// fail.
TEST(RefusedModels, ThrowUnsupportedModeFromProbeAndDecode) {
  for (const Refused& r : refused_files()) {
    SCOPED_TRACE(r.name);
    EXPECT_THROW(probe_image(r.file), UnsupportedModeError);
    EXPECT_THROW(decode_image(r.file), UnsupportedModeError);
  }
}

using imgtest::smooth;

// One row of the JPEG table. pixel_format describes the buffer given to the encoder and subsamp
// the chroma layout inside the file.
struct JpegCase {
  const char* name;
  int pixel_format;
  int subsamp;
  Mode mode;
  bool inverted;  // TurboJPEG writes CMYK raw with an Adobe marker
};

// Holds no state; it joins the test body to the JPEG table.
class JpegModels : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegModels, DecodesModelAndCloseValues) {
  const JpegCase& c = GetParam();
  // With 4:2:0 the coding blocks are 16 x 16 pixels, so a width of 24 ends in half a block.
  const int w = 24, h = 16;
  // Bytes per pixel for the format: 1 for gray, 3 for RGB and 4 for CMYK.
  const int ch = tjPixelSize[c.pixel_format];
  Bytes pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < ch; ++k) pixels.push_back(static_cast<std::uint8_t>(smooth(x, y, k)));
  const Bytes file = imgtest::make_jpeg(pixels.data(), w, h, c.pixel_format, c.subsamp, 100);

  Raster r;
  ASSERT_NO_FATAL_FAILURE(probe_and_decode(file, Format::JPEG, c.mode, {w, h}, r));
  EXPECT_TRUE(imgtest::pixels_match(r, [&](int x, int y, int k) {
    // For CMYK the decoder must undo the inversion, so a written 40 is expected back as 255 - 40 =
    // 215.
    return c.inverted ? 255 - smooth(x, y, k) : smooth(x, y, k);
  }, 4));

  // Made gray while decoding, the values of a conversion after it; a file
  // cut short is refused the same way.
  const Raster gray = decode_gray(file);
  const Raster expected = engine::to_gray(r);
  ASSERT_EQ(gray.mode(), Mode::L);
  ASSERT_EQ(gray.size(), expected.size());
  // Exact although JPEG is lossy: both sides start from the same compressed data, so the loss is
  // shared and does not excuse a difference.
  EXPECT_TRUE(std::equal(gray.bytes().begin(), gray.bytes().end(), expected.bytes().begin()));
  // Keeps the first half of the bytes. Both decoders must throw instead of returning a partly
  // filled raster.
  const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  EXPECT_THROW(decode_image(cut), ImageError);
  EXPECT_THROW(decode_gray(cut), ImageError);
}

// The two RGB rows differ in chroma subsampling alone and must meet the same tolerance, which the
// smooth content makes possible.
INSTANTIATE_TEST_SUITE_P(Jpeg, JpegModels,
                         ::testing::Values(JpegCase{"gray", TJPF_GRAY, TJSAMP_GRAY, Mode::L, false},
                                           JpegCase{"rgb444", TJPF_RGB, TJSAMP_444, Mode::RGB, false},
                                           JpegCase{"rgb420", TJPF_RGB, TJSAMP_420, Mode::RGB, false},
                                           JpegCase{"cmyk", TJPF_CMYK, TJSAMP_444, Mode::CMYK, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A small flat gray image, valid as it stands, whose header the tests below alter in place.
Bytes gray_jpeg() {
  Bytes pixels(16 * 16, 128);
  return imgtest::make_jpeg(pixels.data(), 16, 16, TJPF_GRAY, TJSAMP_GRAY, 90);
}

// Offset of the start-of-frame segment's precision byte.
std::size_t sof_offset(const Bytes& jpeg) {
  // Starts at 2 to pass the start-of-image marker. The frame marker takes two bytes and the
  // segment length two more, hence i + 4. Height follows the precision byte at offsets 1 and 2,
  // width at 3 and 4.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 4;
  // Stops the test with an error instead of letting a caller overwrite an unrelated byte.
  throw std::runtime_error("no SOF0");
}

TEST(Jpeg, TwelveBitSamplesAreAnUnsupportedModel) {
  Bytes file = gray_jpeg();
  // Changes the declared precision from 8 to 12 and nothing else, so the refusal has to come from
  // the header.
  file[sof_offset(file)] = 12;
  EXPECT_THROW(probe_image(file), UnsupportedModeError);
  EXPECT_THROW(decode_image(file), UnsupportedModeError);
}

TEST(Jpeg, HugeFrameIsRefusedBeforeDecoding) {
  Bytes file = gray_jpeg();
  const std::size_t p = sof_offset(file);
  // The product is about 3.6 billion pixels, more than a signed 32-bit count can hold, though each
  // side still fits its 16-bit field.
  for (int i : {1, 2, 3, 4}) file[p + static_cast<std::size_t>(i)] = 0xEA;  // 60138 x 60138
  // Written out instead of using EXPECT_THROW because the message is examined as well as the type.
  try {
    decode_image(file);
    FAIL() << "decoded";
  } catch (const UnsupportedModeError&) {
    // This handler stands first: if UnsupportedModeError is a kind of ImageError, the general
    // handler would otherwise take it and hide the wrong type.
    FAIL() << "size reported as a colour model";
  } catch (const ImageError& e) {
    // The word tells a refusal for size from other image errors, such as one for damaged data.
    EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
  }
  // The header alone gives the size, so probing must refuse the file too.
  EXPECT_THROW(probe_image(file), ImageError);
}

}  // namespace
