// TIFF files as other writers and damage leave them: turned by their
// Orientation tag, cut before their colour map, with damaged Deflate
// strips, and headers claiming more rows than their strips can hold.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>

#include "image/codec.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::Bytes;
using imgtest::pattern;

// spp is the total number of samples in a pixel, extra ones included: the RGBA case below passes 4
// and then sets extra to 1. The fields not set here keep their defaults, so a plain call gives an
// uncompressed, little-endian, top-left image.
imgtest::TiffParams params(std::uint16_t photometric, int bits, int spp) {
  imgtest::TiffParams p{photometric};
  p.bits = bits;
  p.spp = spp;
  return p;
}

auto level8 = [](int x, int y, int c) { return pattern(x, y, c); };

TEST(TiffOrientation, TurnsTheImageAsPillowDoes) {
  if (!imgtest::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  for (std::uint16_t o = 1; o <= 8; ++o) {
    for (const bool palette : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(o) + (palette ? " palette" : " rgb"));
      imgtest::TiffParams p = palette ? params(PHOTOMETRIC_PALETTE, 8, 1) : params(PHOTOMETRIC_RGB, 8, 3);
      p.orientation = o;
      const Bytes file = imgtest::make_tiff(7, 4, p, level8);
      const Raster r = decode_image(file);
      // The probe must already report the turned size, not the stored width and height, so that it
      // agrees with what the decode returns.
      EXPECT_EQ(probe_image(file).size, r.size());
      // Orientations 5 to 8 swap the axes, so a stored 7 x 4 image comes out as 4 x 7; 1 to 4 only
      // mirror it or turn it by half. The unequal sides make a missed swap show up.
      EXPECT_EQ(r.size(), o >= 5 ? (Size{4, 7}) : (Size{7, 4}));
      EXPECT_TRUE(imgtest::same_as_pillow(r, file));
    }
  }
}

TEST(Tiff16Bit, ColourKeepsTheHighByteAsPillowDoes) {
  if (!imgtest::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  struct Case {
    const char* name;
    imgtest::TiffParams p;
  };
  imgtest::TiffParams rgba = params(PHOTOMETRIC_RGB, 16, 4);
  rgba.extra = 1;
  // Big-endian samples put the high byte first, so together with the little-endian case this
  // catches code that takes a fixed byte of each pair.
  imgtest::TiffParams rgb_be = params(PHOTOMETRIC_RGB, 16, 3);
  rgb_be.big_endian = true;
  const Case cases[] = {{"rgb16", params(PHOTOMETRIC_RGB, 16, 3)}, {"rgb16_big_endian", rgb_be},
                        {"rgba16", rgba}, {"cmyk16", params(PHOTOMETRIC_SEPARATED, 16, 4)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = imgtest::make_tiff(9, 5, c.p, level8);
    EXPECT_TRUE(imgtest::same_as_pillow(decode_image(file), file));
  }
}

// Offset of the value of `tag` in the first IFD of a little-endian file.
std::size_t entry_value(const Bytes& f, std::uint16_t tag) {
  auto u16 = [&](std::size_t i) { return static_cast<unsigned>(f[i] | f[i + 1] << 8); };
  // Bytes 4 to 7 of the header hold the offset of the first directory. The top byte is widened
  // before its shift, since shifting it by 24 as an int could reach the sign bit.
  const std::size_t ifd = f[4] | f[5] << 8 | f[6] << 16 | static_cast<std::size_t>(f[7]) << 24;
  for (unsigned k = 0; k < u16(ifd); ++k) {
    // A directory starts with a 2-byte count, then entries of 12 bytes: tag (2), type (2), count
    // (4), value (4). With the directory at 100, entry 2 starts at 126 and its value at 134.
    const std::size_t e = ifd + 2 + 12 * k;
    if (u16(e) == tag) return e + 8;
  }
  throw std::runtime_error("tag not found");
}

// Overwrites the value field in place and leaves the entry's type alone. 20000 is 0x4E20, stored
// as 20 4E 00 00, which reads the same whether the type is SHORT or LONG in a little-endian file.
void set_long(Bytes& f, std::uint16_t tag, std::uint32_t v) {
  const std::size_t at = entry_value(f, tag);
  for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(TiffDamage, CutFilesAndDamagedStripsAreRefused) {
  // The colour map lies after the pixels and the directory, as tiffcp and
  // ImageMagick write it; the cut loses part of it.
  Bytes palette = imgtest::make_tiff(40, 30, params(PHOTOMETRIC_PALETTE, 8, 1), level8);
  // A colour map is too big for the 4-byte value field, so the field holds its offset. The two low
  // bytes are enough for a file this small.
  const std::size_t map = palette[entry_value(palette, TIFFTAG_COLORMAP)] |
                          static_cast<std::size_t>(palette[entry_value(palette, TIFFTAG_COLORMAP) + 1]) << 8;
  ASSERT_GT(map, 40u * 30u) << "the writer put the colour map before the pixels";
  // An 8-bit map takes 3 x 256 x 2 = 1536 bytes, so keeping 300 of them ends the file inside the
  // map's first channel.
  palette.resize(map + 300);
  EXPECT_THROW(probe_image(palette), ImageError);
  EXPECT_THROW(decode_image(palette), ImageError);

  // Bytes in the middle of a Deflate strip overwritten.
  imgtest::TiffParams deflate = params(PHOTOMETRIC_RGB, 8, 3);
  deflate.compression = COMPRESSION_ADOBE_DEFLATE;
  Bytes damaged = imgtest::make_tiff(64, 48, deflate, [](int x, int y, int c) { return imgtest::smooth(x, y, c); });
  const std::size_t at = entry_value(damaged, TIFFTAG_STRIPOFFSETS);
  // This reads the field as the strip's own offset, which holds for a single strip; a longer list
  // would lie elsewhere, with the field pointing to it.
  const std::size_t strip = damaged[at] | damaged[at + 1] << 8 | damaged[at + 2] << 16;
  ASSERT_LT(strip + 40, damaged.size());
  // Starting 20 bytes in leaves the 2-byte zlib header intact, so the error has to come from the
  // compressed data itself.
  for (std::size_t i = 0; i < 12; ++i) damaged[strip + 20 + i] = 0xFF;
  EXPECT_THROW(decode_image(damaged), ImageError);
}

TEST(TiffDamage, StripsThatCannotHoldTheRowsAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::uint16_t photometric;
    int spp;
    std::uint16_t compression;
  };
  const Case cases[] = {{"ycbcr_uncompressed", PHOTOMETRIC_YCBCR, 3, COMPRESSION_NONE},
                        {"rgb_deflate", PHOTOMETRIC_RGB, 3, COMPRESSION_ADOBE_DEFLATE},
                        {"gray_packbits", PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_PACKBITS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imgtest::TiffParams p = params(c.photometric, 8, c.spp);
    p.compression = c.compression;
    Bytes file = imgtest::make_tiff(16, 16, p, level8);
    // One strip, now claiming 20000 x 20000 pixels.
    set_long(file, TIFFTAG_IMAGEWIDTH, 20000);
    set_long(file, TIFFTAG_IMAGELENGTH, 20000);
    // RowsPerStrip grows with the length so that one strip still covers the image. With 16 rows to
    // a strip, 20000 rows would call for 1250 strips, and the file could be refused for lacking
    // those instead.
    set_long(file, TIFFTAG_ROWSPERSTRIP, 20000);
    EXPECT_TRUE(imgtest::refused_as_too_large(file, "cannot hold"));
  }
}

}  // namespace
