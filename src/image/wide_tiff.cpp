// TIFF with 16-bit or 32-bit float samples in, and maps with alpha or
// 16-bit samples out, through libtiff from and to memory.
#include "image/wide_tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "image/detail.h"
#include "image/loaded_codecs.h"
#include "image/tiff.h"
#include "image/tiff_stream.h"

namespace varnello::image {

namespace {

// Sixteen bytes is the largest pixel check lets through, four 32-bit samples; 1 MiB is added on
// top.
constexpr std::uint64_t MAX_BUFFER = MAX_IMAGE_PIXELS * 16 + (1u << 20);

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  // Signed 16-bit, 16-bit float and 32-bit integer samples are not wide by this test, since depth
  // and format must match as a pair.
  bool wide() const {
    return (bits == 16 && format == SAMPLEFORMAT_UINT) || (bits == 32 && format == SAMPLEFORMAT_IEEEFP);
  }
};

// The Defaulted calls fill in TIFF's default for an absent tag, while the plain ones leave the
// variable alone, so width and height then stay 0.
Layout read_layout(TIFF* t) {
  Layout l;
  detail::libtiff().TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
  detail::libtiff().TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
  detail::libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  detail::libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  detail::libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  detail::libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  // Photometric has no default in TIFF, so a file without the tag is read as min-is-black.
  if (!detail::libtiff().TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISBLACK;
  return l;
}

// Channels of the decoded image; refuses what this reader does not take.
int check(const Layout& l) {
  // Every refusal here comes before a buffer is sized from these numbers.
  detail::check_size(l.width, l.height, "TIFF");
  if (!l.wide()) detail::unsupported("TIFF with " + std::to_string(l.bits) + "-bit samples is not supported here");
  // With one sample a pixel, separate planes and interleaved samples are the same layout, so that
  // case passes.
  if (l.planar != PLANARCONFIG_CONTIG && l.spp > 1) detail::unsupported("TIFF with separate planes at 16 or 32 bits is not supported");
  const bool gray = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  if (gray && (l.spp == 1 || l.spp == 2)) return l.spp;
  if (l.photometric == PHOTOMETRIC_RGB && (l.spp == 3 || l.spp == 4)) return l.spp;
  detail::unsupported("TIFF of " + std::to_string(l.spp) + " samples with photometric " + std::to_string(l.photometric) +
                      " at 16 or 32 bits is not supported");
}

// Samples of `count` pixels from libtiff's buffer (host byte order) to 16 bits.
void convert(const Layout& l, const std::uint8_t* in, std::uint16_t* out, std::size_t samples, const FloatScale& scale,
             std::uint64_t& clipped) {
  if (l.bits == 16) {
    std::memcpy(out, in, samples * 2);
  } else {
    for (std::size_t i = 0; i < samples; ++i) {
      float f;
      // Copied out byte by byte in effect, as a byte buffer may not be read through a float
      // pointer.
      std::memcpy(&f, in + 4 * i, 4);
      out[i] = scale_float(f, scale.lo, scale.hi, clipped);
    }
  }
}

bool is_wide_tiff(Bytes b) {
  // The signature test spares other files the cost of opening a libtiff handle.
  if (!detail::TIFF_CODEC.sniff(b)) return false;
  try {
    // Declared before the handle so that it is destroyed after it: closing the handle may still
    // call back into the stream.
    detail::TiffStream s = detail::TiffStream::reading(b);
    // The m in the mode turns off libtiff's file mapping, so the bytes come through read_proc.
    detail::TiffPtr t = detail::open_tiff(s, "rm", MAX_BUFFER);
    return read_layout(t.get()).wide();
  } catch (const ImageError&) {
    return false;  // the page's decoder reports what is wrong with it
  }
}

WideInfo probe_tiff_wide(Bytes b) {
  detail::TiffStream s = detail::TiffStream::reading(b);
  detail::TiffPtr t = detail::open_tiff(s, "rm", MAX_BUFFER);
  const Layout l = read_layout(t.get());
  const int channels = check(l);
  detail::check_data_can_hold(t.get(), b.size());
  // A strip or tile decoded, beside libtiff's own copy of it and its stored bytes.
  const detail::TiffLibrary& tiff = detail::libtiff();
  std::uint32_t rps = l.height;
  tiff.TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &rps);
  // 4294967295, TIFF's default for a single strip, becomes 600 for an image 600 rows high, and 0
  // becomes 1. decode_tiff_wide does the same, so the estimate matches the strip buffer it
  // allocates.
  rps = std::clamp<std::uint32_t>(rps, 1, l.height);
  const std::uint64_t chunk = tiff.TIFFIsTiled(t.get()) ? tiff.TIFFTileSize64(t.get()) : tiff.TIFFVStripSize64(t.get(), rps);
  // A strip of 100 rows of 1000 RGB pixels at 16 bits is 600,000 bytes, giving 1,800,000. The cap
  // comes before the multiplication, which therefore cannot overflow on a huge claimed size.
  const std::uint64_t work = 3 * std::min<std::uint64_t>(chunk, MAX_BUFFER);
  return {{static_cast<int>(l.width), static_cast<int>(l.height)}, channels, work};
}

engine::WideImage decode_tiff_wide(Bytes b, const FloatScale& scale, std::uint64_t& clipped) {
  detail::TiffStream s = detail::TiffStream::reading(b);
  detail::TiffPtr t = detail::open_tiff(s, "rm", MAX_BUFFER);
  TIFF* tif = t.get();
  const Layout l = read_layout(tif);
  const int channels = check(l);
  // Comes before the output is created, so a file refused here costs no pixel memory.
  detail::check_data_can_hold(tif, b.size());
  engine::WideImage out({static_cast<int>(l.width), static_cast<int>(l.height)}, channels);
  // 6 for 16-bit RGB, 16 for RGBA in 32-bit floats.
  const std::size_t bytes_per_pixel = static_cast<std::size_t>(channels) * (l.bits / 8);
  // Prefers the first message libtiff gave, which the stream's error handler kept.
  const auto fail_read = [&] { detail::fail("TIFF decoding failed: " + (s.error.empty() ? std::string("bad data") : s.error)); };

  if (detail::libtiff().TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    detail::libtiff().TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    detail::libtiff().TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    // A zero step would keep the loops below from ever advancing.
    if (tw == 0 || th == 0) detail::fail("TIFF tile size is zero");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(detail::libtiff().TIFFTileSize(tif)));
    // The copy below steps through the buffer by tw pixels a row, so it must cover a full tile:
    // 393,216 bytes for 256 by 256 pixels of 16-bit RGB.
    if (tile.size() < static_cast<std::size_t>(tw) * th * bytes_per_pixel) detail::fail("TIFF tile size is inconsistent");
    for (std::uint32_t y = 0; y < l.height; y += th) {
      for (std::uint32_t x = 0; x < l.width; x += tw) {
        if (detail::libtiff().TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) fail_read();
        // Tiles at the right and bottom edges are stored full size with padding. At width 1000 and
        // tile width 256 the last tile starts at 768 and gives 232 columns, yet its rows are still
        // 256 pixels apart.
        const std::uint32_t cols = std::min(tw, l.width - x), rows = std::min(th, l.height - y);
        for (std::uint32_t r = 0; r < rows; ++r) {
          convert(l, tile.data() + static_cast<std::size_t>(r) * tw * bytes_per_pixel,
                  out.row(static_cast<int>(y + r)) + static_cast<std::size_t>(x) * channels,
                  static_cast<std::size_t>(cols) * channels, scale, clipped);
        }
      }
    }
  } else {
    std::uint32_t rps = l.height;
    detail::libtiff().TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, l.height);
    const std::size_t row = static_cast<std::size_t>(l.width) * bytes_per_pixel;
    // One buffer serves all strips; the last one may fill only part of it.
    std::vector<std::uint8_t> strip(row * rps);
    for (std::uint32_t y = 0; y < l.height; y += rps) {
      // With 1000 rows in strips of 300, the last strip has 100.
      const std::uint32_t rows = std::min(rps, l.height - y);
      const tmsize_t want = static_cast<tmsize_t>(row * rows);
      const detail::TiffLibrary& tiff = detail::libtiff();
      // A short strip counts as a failure too: otherwise rows left over from the previous strip
      // would pass for pixels.
      if (tiff.TIFFReadEncodedStrip(tif, tiff.TIFFComputeStrip(tif, y, 0), strip.data(), want) != want) fail_read();
      // Converts the strip's rows in one run, since the strip has no padding between rows and the
      // output rows are adjacent.
      convert(l, strip.data(), out.row(static_cast<int>(y)), static_cast<std::size_t>(rows) * l.width * channels, scale,
              clipped);
    }
  }
  // Done after conversion, so integer and float files share it: 0 becomes 65535 and 1000 becomes
  // 64535.
  if (l.photometric == PHOTOMETRIC_MINISWHITE) {
    // Only the gray sample is inverted; alpha stays.
    for (std::size_t i = 0; i < out.samples.size(); i += static_cast<std::size_t>(channels)) {
      out.samples[i] = static_cast<std::uint16_t>(65535 - out.samples[i]);
    }
  }
  return out;
}

}  // namespace

const WideReader TIFF_WIDE_READER = {.sniff = is_wide_tiff, .probe = probe_tiff_wide, .decode = decode_tiff_wide};

std::vector<std::uint8_t> encode_tiff_rgba(const Raster& image) {
  // Passed on as four 8-bit samples a pixel without looking at the mode, so the caller must supply
  // an RGBA raster.
  return detail::encode_tiff_strips(image.data(), image.size(), 4, 8, MAX_BUFFER);
}

std::vector<std::uint8_t> encode_tiff16(const engine::WideImage& image) {
  // The channel count is passed on unchecked; encode_wide is where 2 channels are refused.
  return detail::encode_tiff_strips(image.samples.data(), image.size, image.channels, 16, MAX_BUFFER);
}

}  // namespace varnello::image
