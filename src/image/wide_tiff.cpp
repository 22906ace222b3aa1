// TIFF with 16-bit or 32-bit float samples in, and maps with alpha or
// 16-bit samples out, through libtiff from and to memory.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image/detail.h"
#include "image/wide.h"

namespace varnello::image {

namespace {

struct Stream {
  const std::uint8_t* data = nullptr;        // reading
  std::vector<std::uint8_t>* out = nullptr;  // writing
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  std::string error;
};

Stream& stream(thandle_t h) { return *static_cast<Stream*>(h); }

// libtiff calls these from C: nothing may be thrown through it.
tmsize_t read_proc(thandle_t h, void* buf, tmsize_t n) noexcept {
  Stream& s = stream(h);
  const std::uint8_t* src = s.out ? s.out->data() : s.data;
  if (n <= 0 || s.pos >= s.size) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s.size - s.pos);
  std::memcpy(buf, src + s.pos, count);
  s.pos += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t h, void* buf, tmsize_t n) noexcept {
  Stream& s = stream(h);
  if (!s.out || n < 0) return 0;
  const std::uint64_t end = s.pos + static_cast<std::uint64_t>(n);
  try {
    if (end > s.out->size()) s.out->resize(end);
  } catch (...) {
    // A short write is libtiff's failure; the error names the cause.
    if (s.error.empty()) s.error.assign("out of memory");
    return 0;
  }
  std::memcpy(s.out->data() + s.pos, buf, static_cast<std::size_t>(n));
  s.pos = end;
  s.size = std::max(s.size, end);
  return n;
}

toff_t seek_proc(thandle_t h, toff_t off, int whence) noexcept {
  Stream& s = stream(h);
  const std::uint64_t base = whence == SEEK_CUR ? s.pos : (whence == SEEK_END ? s.size : 0);
  s.pos = base + off;
  return s.pos;
}

int close_proc(thandle_t) noexcept { return 0; }
toff_t size_proc(thandle_t h) noexcept { return stream(h).size; }
int map_proc(thandle_t, void**, toff_t*) noexcept { return 0; }
void unmap_proc(thandle_t, void*, toff_t) noexcept {}

int error_handler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) noexcept {
  Stream& s = *static_cast<Stream*>(user);
  if (s.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    try {
      s.error = module ? std::string(module) + ": " + text : text;
    } catch (...) {
      // Without memory for the words the failure still shows in libtiff's result.
    }
  }
  return 1;
}
int warning_handler(TIFF*, void*, const char*, const char*, va_list) noexcept { return 1; }

struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

TiffPtr open_tiff(Stream& s, const char* mode) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  if (!opts) detail::fail("TIFF library could not be set up");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), error_handler, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), warning_handler, &s);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(MAX_IMAGE_PIXELS * 16 + (1u << 20)));
  TIFF* t = TIFFClientOpenExt("memory", mode, &s, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                              unmap_proc, opts.get());
  if (!t) detail::fail("TIFF could not be opened: " + (s.error.empty() ? std::string("bad header") : s.error));
  return TiffPtr(t);
}

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  bool wide() const {
    return (bits == 16 && format == SAMPLEFORMAT_UINT) || (bits == 32 && format == SAMPLEFORMAT_IEEEFP);
  }
};

Layout read_layout(TIFF* t) {
  Layout l;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISBLACK;
  return l;
}

// Channels of the decoded image; refuses what this reader does not take.
int check(const Layout& l) {
  detail::check_size(l.width, l.height, "TIFF");
  if (!l.wide()) detail::unsupported("TIFF with " + std::to_string(l.bits) + "-bit samples is not supported here");
  if (l.planar != PLANARCONFIG_CONTIG && l.spp > 1) detail::unsupported("TIFF with separate planes at 16 or 32 bits is not supported");
  const bool gray = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  if (gray && (l.spp == 1 || l.spp == 2)) return l.spp;
  if (l.photometric == PHOTOMETRIC_RGB && (l.spp == 3 || l.spp == 4)) return l.spp;
  detail::unsupported("TIFF of " + std::to_string(l.spp) + " samples with photometric " + std::to_string(l.photometric) +
                      " at 16 or 32 bits is not supported");
}

std::uint16_t from_float(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(std::floor(static_cast<double>(v) * 65535.0 + 0.5));
}

// Samples of `count` pixels from libtiff's buffer (host byte order) to 16 bits.
void convert(const Layout& l, const std::uint8_t* in, std::uint16_t* out, std::size_t samples) {
  if (l.bits == 16) {
    std::memcpy(out, in, samples * 2);
  } else {
    for (std::size_t i = 0; i < samples; ++i) {
      float f;
      std::memcpy(&f, in + 4 * i, 4);
      out[i] = from_float(f);
    }
  }
}

std::vector<std::uint8_t> encode(const void* pixels, Size size, int channels, int bits) {
  const auto w = static_cast<std::uint32_t>(size.width);
  const auto h = static_cast<std::uint32_t>(size.height);
  const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels) * (bits / 8);
  const auto rps = static_cast<std::uint32_t>(std::clamp<std::size_t>((64u << 10) / row, 1, h));
  // The whole file at once: strips, their offset and byte-count tables and
  // the tags. Growing by doubling would need twice the image at the end.
  const std::size_t strips = (h + rps - 1) / rps;
  std::vector<std::uint8_t> out;
  out.reserve(row * h + strips * 16 + 4096);
  Stream s{nullptr, &out, 0, 0, {}};
  {
    TiffPtr t = open_tiff(s, "w");
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, rps);
    if (channels == 4) {
      // Unassociated: colour is stored as it is, whatever the alpha.
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint8_t> strip(row * rps);
    const auto* base = static_cast<const std::uint8_t*>(pixels);
    for (std::uint32_t y = 0, i = 0; y < h; y += rps, ++i) {
      const std::uint32_t rows = std::min(rps, h - y);
      std::memcpy(strip.data(), base + row * y, row * rows);
      if (TIFFWriteEncodedStrip(t.get(), i, strip.data(), static_cast<tmsize_t>(row * rows)) < 0) {
        detail::fail("TIFF encoding failed: " + s.error);
      }
    }
    if (!TIFFWriteDirectory(t.get())) detail::fail("TIFF encoding failed: " + s.error);
  }
  if (!s.error.empty()) detail::fail("TIFF encoding failed: " + s.error);
  out.resize(s.size);
  return out;
}

}  // namespace

bool is_wide_tiff(Bytes b) {
  if (!detail::is_tiff(b)) return false;
  try {
    Stream s{b.data(), nullptr, b.size(), 0, {}};
    TiffPtr t = open_tiff(s, "rm");
    return read_layout(t.get()).wide();
  } catch (const ImageError&) {
    return false;  // the page's decoder reports what is wrong with it
  }
}

WideInfo probe_tiff_wide(Bytes b) {
  Stream s{b.data(), nullptr, b.size(), 0, {}};
  TiffPtr t = open_tiff(s, "rm");
  const Layout l = read_layout(t.get());
  const int channels = check(l);
  return {{static_cast<int>(l.width), static_cast<int>(l.height)}, channels};
}

engine::WideImage decode_tiff_wide(Bytes b) {
  Stream s{b.data(), nullptr, b.size(), 0, {}};
  TiffPtr t = open_tiff(s, "rm");
  TIFF* tif = t.get();
  const Layout l = read_layout(tif);
  const int channels = check(l);
  engine::WideImage out({static_cast<int>(l.width), static_cast<int>(l.height)}, channels);
  const std::size_t bytes_per_pixel = static_cast<std::size_t>(channels) * (l.bits / 8);
  const auto fail_read = [&] { detail::fail("TIFF decoding failed: " + (s.error.empty() ? std::string("bad data") : s.error)); };

  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) detail::fail("TIFF tile size is zero");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    if (tile.size() < static_cast<std::size_t>(tw) * th * bytes_per_pixel) detail::fail("TIFF tile size is inconsistent");
    for (std::uint32_t y = 0; y < l.height; y += th) {
      for (std::uint32_t x = 0; x < l.width; x += tw) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) fail_read();
        const std::uint32_t cols = std::min(tw, l.width - x), rows = std::min(th, l.height - y);
        for (std::uint32_t r = 0; r < rows; ++r) {
          convert(l, tile.data() + static_cast<std::size_t>(r) * tw * bytes_per_pixel,
                  out.row(static_cast<int>(y + r)) + static_cast<std::size_t>(x) * channels,
                  static_cast<std::size_t>(cols) * channels);
        }
      }
    }
  } else {
    std::uint32_t rps = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, l.height);
    const std::size_t row = static_cast<std::size_t>(l.width) * bytes_per_pixel;
    std::vector<std::uint8_t> strip(row * rps);
    for (std::uint32_t y = 0; y < l.height; y += rps) {
      const std::uint32_t rows = std::min(rps, l.height - y);
      const tmsize_t want = static_cast<tmsize_t>(row * rows);
      if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(), want) != want) fail_read();
      convert(l, strip.data(), out.row(static_cast<int>(y)), static_cast<std::size_t>(rows) * l.width * channels);
    }
  }
  if (l.photometric == PHOTOMETRIC_MINISWHITE) {
    // Only the gray sample is inverted; alpha stays.
    for (std::size_t i = 0; i < out.samples.size(); i += static_cast<std::size_t>(channels)) {
      out.samples[i] = static_cast<std::uint16_t>(65535 - out.samples[i]);
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_tiff_rgba(const Raster& image) {
  return encode(image.data(), image.size(), 4, 8);
}

std::vector<std::uint8_t> encode_tiff16(const engine::WideImage& image) {
  return encode(image.samples.data(), image.size, image.channels, 16);
}

}  // namespace varnello::image
