/*
 * Builds sample PNG, TIFF and JPEG files with the format libraries themselves, and compares
 * decoded rasters with computed values or with Pillow's reading of the same file. The PNG and TIFF
 * makers ask a callback for each sample and share one row packer, so a test can compute what a
 * pixel should be instead of storing it. TIFF data and files for Pillow pass through a temporary
 * directory that lasts as long as the call; PNG and JPEG data are built in memory. The makers
 * throw when a library call reports failure, while the comparers return an assertion result that
 * names the first difference.
 */
#include "support.h"

#include "image/codec.h"

#include <png.h>
#include <stdlib.h>
#include <tiffio.h>
#include <turbojpeg.h>
// jpeglib.h needs FILE from cstdio first.
#include <cstdio>
#include <jpeglib.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace imgtest {

namespace {

// Packs one row of samples at `bits` each, MSB first, 16 bits big-endian.
Bytes pack_row(const std::vector<unsigned>& samples, int bits, bool big_endian16) {
  Bytes row;
  if (bits >= 8) {
    for (unsigned s : samples) {
      if (bits == 8) {
        row.push_back(static_cast<std::uint8_t>(s));
      } else {
        const auto hi = static_cast<std::uint8_t>(s >> 8), lo = static_cast<std::uint8_t>(s);
        // PNG stores the high byte first and its maker passes true; the TIFF maker passes false
        // and gets the low byte first.
        if (big_endian16) row.insert(row.end(), {hi, lo});
        else row.insert(row.end(), {lo, hi});
      }
    }
    return row;
  }
  // The size rounds up to whole bytes: three 4-bit samples need (12 + 7) / 8 = 2. Starting from
  // zero matters because samples are merged in with OR, and it leaves the unused tail bits clear.
  row.assign((samples.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    // With 4 bits, sample 5 starts at bit 20, so it lands in byte 2 with a shift of 8 - 4 - 4 = 0,
    // the low half. Samples are not masked, so each must be below 1 << bits or it would spill into
    // its neighbour.
    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | samples[i] << (8 - bits - bit % 8));
  }
  return row;
}

void png_write_cb(png_structp png, png_bytep data, png_size_t n) {
  // The pointer is the one given to png_set_write_fn, here the Bytes that make_png returns.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing is buffered, so there is nothing to flush. A null callback would not do: libpng would
// fall back to its stdio flush and take the Bytes pointer for a FILE.
void png_flush_cb(png_structp) {}

int png_channels(int color_type) {
  switch (color_type) {
    // A palette pixel is a single index, so it counts as one channel whatever its colours are.
    case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

}  // namespace

// Asks level for each sample at the file's own depth: an index for palette images, a 16-bit value
// at 16 bits. Values are stored as given, without scaling from 8 bits.
Bytes make_png(int w, int h, const PngParams& params, const Levels& level) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error callback was set, so libpng reports an error by jumping back to this point, where
  // setjmp then returns nonzero. The structures are released and the error becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(png, &out, png_write_cb, png_flush_cb);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), params.bits, params.color_type,
               params.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (params.color_type == PNG_COLOR_TYPE_PALETTE) {
    // The palette has one entry for each index the depth can hold, 16 at 4 bits, so no sample that
    // fits can point past it.
    const int n = 1 << params.bits;
    std::vector<png_color> pal(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      pal[static_cast<std::size_t>(i)] = {static_cast<png_byte>(palette_entry(i, 0)), static_cast<png_byte>(palette_entry(i, 1)),
                                          static_cast<png_byte>(palette_entry(i, 2))};
    }
    png_set_PLTE(png, info, pal.data(), n);
    if (params.trns) {
      std::vector<png_byte> alpha(static_cast<std::size_t>(n));
      // Opacity falls by 9 per entry: entry 15 gets 120 and entry 28 gets 3. From entry 29 on the
      // value wraps in the byte, 255 - 261 = -6 becoming 250, so larger palettes get a mix of
      // alphas.
      for (int i = 0; i < n; ++i) alpha[static_cast<std::size_t>(i)] = static_cast<png_byte>(255 - i * 9);
      png_set_tRNS(png, info, alpha.data(), n, nullptr);
    }
  }
  const int ch = png_channels(params.color_type);
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    std::vector<unsigned> samples;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) samples.push_back(level(x, y, c));
    rows.push_back(pack_row(samples, params.bits, true));
  }
  // These pointers borrow from rows, which has to stay alive and unchanged until the image is
  // written.
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  // Zero means the caller has no preference and leaves the choice to libpng. Passing it on would
  // ask for no filtering instead.
  if (params.filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, params.filters);
  png_write_info(png, info);
  // Takes the whole image at once because, with Adam7, libpng goes over the rows once per pass.
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes make_tiff(int w, int h, const TiffParams& params, const Levels& level) {
  // The directory is declared first so that it outlives the read at the end.
  const TempDir dir;
  const std::string name = (dir / "sample.tiff").string();
  TIFFSetWarningHandler(nullptr);
  // The mode letter fixes the byte order of the file: b for big-endian, l for little-endian.
  TIFF* t = TIFFOpen(name.c_str(), params.big_endian ? "wb" : "wl");
  if (!t) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, params.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, params.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, params.photometric);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, params.format);
  TIFFSetField(t, TIFFTAG_COMPRESSION, params.compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, params.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // The tag only labels the file; rows are still written in the same order, so a reader that
  // honours it sees the image turned or mirrored.
  if (params.orientation != ORIENTATION_TOPLEFT) TIFFSetField(t, TIFFTAG_ORIENTATION, params.orientation);
  // The predictor belongs to particular codecs, so libtiff accepts this tag only after such a
  // compression has been set.
  if (params.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, params.predictor);
  if (params.extra) {
    std::vector<std::uint16_t> types(static_cast<std::size_t>(params.extra), params.extra_type);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, params.extra, types.data());
  }
  std::vector<std::uint16_t> map[3];
  if (params.photometric == PHOTOMETRIC_PALETTE) {
    const int n = 1 << params.bits;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < n; ++i) map[c].push_back(static_cast<std::uint16_t>(palette_entry(i, c) * 257));
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  // Separate planes turn three samples per pixel into three passes of one sample each; otherwise
  // there is one pass with the samples interleaved.
  const int planes = params.separate ? params.spp : 1;
  const int per_pixel = params.separate ? 1 : params.spp;
  // One row (or tile row) of samples for plane p, pixels x0 .. x0 + n.
  auto samples = [&](int y, int x0, int n, int p) {
    std::vector<unsigned> s;
    // Positions outside the image give zero without asking level. Tiles reach there: at width 20
    // the second tile covers 16 to 31, and 20 to 31 are padding.
    for (int x = x0; x < x0 + n; ++x)
      for (int c = 0; c < per_pixel; ++c) s.push_back(x < w && y < h ? level(x, y, params.separate ? p : c) : 0);
    Bytes row;
    if (params.bits == 32) {
      for (unsigned v : s) {
        std::uint8_t b4[4];
        if (params.format == SAMPLEFORMAT_IEEEFP) {
          // Floating-point samples run from 0 to 1, with level 255 giving exactly 1.0.
          const float f = static_cast<float>(v) / 255.0f;
          std::memcpy(b4, &f, 4);
        } else {
          // The factor repeats the level in all four bytes, so 0x12 becomes 0x12121212 and 255 the
          // largest 32-bit value. Levels above 255 would not fit this scheme.
          const std::uint32_t u = v * 16843009u;
          std::memcpy(b4, &u, 4);
        }
        row.insert(row.end(), b4, b4 + 4);
      }
      return row;
    }
    // Level 0x12 becomes 0x1248, since 0x12 ^ 0x5A is 0x48. The low byte always differs from the
    // high one, so a reader that takes the wrong byte gives a wrong level.
    if (params.bits == 16) {
      // The level in the high byte, a different low byte.
      for (unsigned& v : s) v = v * 256 + (v ^ 0x5A);
    }
    // libtiff expects 16-bit samples in the machine's own order and swaps them itself for the
    // other kind of file. Low byte first is that order on a little-endian machine.
    return pack_row(s, params.bits, false);
  };
  if (params.tiled) {
    // TIFF requires tile sides to be multiples of 16, so this is the smallest tile, and even small
    // images need several.
    const int tw = 16, th = 16;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, th);
    for (int p = 0; p < planes; ++p)
      for (int ty = 0; ty < h; ty += th)
        for (int tx = 0; tx < w; tx += tw) {
          Bytes tile;
          for (int r = 0; r < th; ++r) {
            // Each tile is built in full, including rows below the image, because TIFFWriteTile
            // reads a whole tile from the buffer.
            Bytes row = samples(ty + r, tx, tw, p);
            tile.insert(tile.end(), row.begin(), row.end());
          }
          if (TIFFWriteTile(t, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                            static_cast<std::uint16_t>(p)) < 0) {
            throw std::runtime_error("TIFFWriteTile failed");
          }
        }
  } else {
    // Three rows per strip give even small images several strips, often with a short last one: 7
    // rows make strips of 3, 3 and 1.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    for (int p = 0; p < planes; ++p)
      for (int y = 0; y < h; ++y) {
        // A fresh row is built for each call because libtiff may change the buffer it is given,
        // for example when swapping bytes. Rows go top to bottom within a plane, as compressed
        // strips need.
        Bytes row = samples(y, 0, w, p);
        if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p)) < 0) {
          throw std::runtime_error("TIFFWriteScanline failed");
        }
      }
  }
  // Closing writes the last data and the directory, so the file is complete only after this and
  // must not be read earlier.
  TIFFClose(t);
  return read_bytes(name);
}

Bytes make_jpeg(const std::uint8_t* pixels, int w, int h, int pixel_format, int subsamp, int quality) {
  tjhandle tj = tjInitCompress();
  // A null buffer with size zero lets TurboJPEG allocate the output, which must then go back
  // through tjFree. The pitch of 0 below means the input rows are packed without gaps.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, pixels, w, 0, h, pixel_format, &buf, &size, subsamp, quality, 0) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("tjCompress2 failed");
  }
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// Uses libjpeg directly for settings the TurboJPEG overload above does not take: sampling per
// component, CMYK, arithmetic coding, progressive scans and an APP1 block. Pixels come from smooth
// or, when flat is set, are all 128.
Bytes make_jpeg(const JpegSpec& spec) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler must be in place before the compressor is created, since creation may
  // already report through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(spec.width);
  c.image_height = static_cast<JDIMENSION>(spec.height);
  c.input_components = spec.components;
  c.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on the input colour space, so that is set first. They also overwrite the
  // other parameters, so each choice of the spec has to follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, spec.quality, TRUE);
  if (spec.components == 4) {
    jpeg_set_colorspace(&c, JCS_CMYK);
    // jpeg_set_colorspace turns the Adobe marker on for CMYK, so the spec's wish is applied after
    // it.
    c.write_Adobe_marker = spec.adobe_marker ? TRUE : FALSE;
  }
  // Components without an entry keep the sampling factors that the defaults gave them, and surplus
  // entries are ignored.
  for (int i = 0; i < spec.components && i < static_cast<int>(spec.sampling.size()); ++i) {
    c.comp_info[i].h_samp_factor = spec.sampling[static_cast<std::size_t>(i)].first;
    c.comp_info[i].v_samp_factor = spec.sampling[static_cast<std::size_t>(i)].second;
  }
  c.arith_code = spec.arithmetic ? TRUE : FALSE;
  // The scan script is built from the component count and colour space, so this waits until both
  // are settled.
  if (spec.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers only between the start of compression and the first scanline.
  if (!spec.app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, spec.app1.data(), static_cast<unsigned>(spec.app1.size()));
  Bytes row(static_cast<std::size_t>(spec.width * spec.components));
  // jpeg_write_scanlines advances next_scanline, which is what moves this loop on.
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < spec.width; ++x)
      for (int k = 0; k < spec.components; ++k)
        row[static_cast<std::size_t>(x * spec.components + k)] = static_cast<std::uint8_t>(spec.flat ? 128u : smooth(x, y, k));
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  // The library sets buf and size for good in jpeg_finish_compress, as the buffer may have been
  // replaced while growing.
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  // Destroying the compressor does not release the memory destination's buffer, which came from
  // malloc and is the caller's to free.
  std::free(buf);
  return out;
}

::testing::AssertionResult pixels_match(const varnello::Raster& image,
                                        const std::function<unsigned(int, int, int)>& expected, int tolerance) {
  const int ch = image.channels();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < ch; ++c) {
        const int got = image.row(y)[static_cast<std::size_t>(x * ch + c)];
        const int want = static_cast<int>(expected(x, y, c));
        // Both values are signed, so the difference may go below zero. A tolerance of 0 demands
        // exact equality, while lossy formats need some room.
        if (std::abs(got - want) > tolerance) {
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << " is " << got
                                               << ", expected " << want;
        }
      }
  return ::testing::AssertionSuccess();
}

varnello::Raster rgb_pattern(int w, int h) {
  varnello::Raster r(varnello::Mode::RGB, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) r.row(y)[x * 3 + c] = static_cast<std::uint8_t>(pattern(x, y, c));
  return r;
}

::testing::AssertionResult refused_as_too_large(const Bytes& file, const std::string& text) {
  try {
    varnello::image::probe_image(file);
    return ::testing::AssertionFailure() << "probed";
  } catch (const varnello::image::ImageError& e) {
    // The probe must fail for the expected reason, so its message has to contain the text.
    // Exceptions of other types are not caught and reach the test.
    if (std::string(e.what()).find(text) == std::string::npos) return ::testing::AssertionFailure() << e.what();
  }
  // Decoding must refuse the file as well, but here any ImageError will do, whatever it says.
  try {
    varnello::image::decode_image(file);
    return ::testing::AssertionFailure() << "decoded";
  } catch (const varnello::image::ImageError&) {
  }
  return ::testing::AssertionSuccess();
}

// An empty mode in the result means that Pillow is missing, refused the file or printed no header
// line.
PillowImage pillow_decode(const Bytes& file) {
  const TempDir dir;
  const std::filesystem::path path = dir / "decoded.img";
  write_file(path, file);
  // One header line, then the raw pixels and, for palette images, 768
  // palette bytes.
  std::string out;
  try {
    // The script flushes the text header before writing to the underlying byte stream, or the
    // header could arrive after the pixels. Short palettes are filled with zeros: 16 colours take
    // 48 bytes and get 720 more.
    out = run_pillow(
        "import sys\n"
        "from PIL import Image\n"
        "try:\n"
        "    im = Image.open(sys.argv[1]); im.load()\n"
        "except Exception:\n"
        "    sys.stdout.write(\"refused\\n\"); sys.exit(0)\n"
        "sys.stdout.write(\"%s %d %d\\n\" % (im.mode, im.width, im.height)); sys.stdout.flush()\n"
        "sys.stdout.buffer.write(im.tobytes())\n"
        "if im.mode in (\"P\", \"PA\"):\n"
        "    pal = im.getpalette() or []\n"
        "    sys.stdout.buffer.write(bytes((pal + [0] * 768)[:768]))\n",
        {path.string()});
  } catch (const std::runtime_error&) {
    // Pillow is not installed.
  }
  PillowImage result;
  // The first newline ends the header. Later ones may be pixel bytes, so the rest is taken as raw
  // data and never split into lines.
  const auto eol = out.find('\n');
  if (eol == std::string::npos || out.starts_with("refused")) return result;
  std::istringstream header(out.substr(0, eol));
  header >> result.mode >> result.width >> result.height;
  result.pixels.assign(out.begin() + static_cast<std::ptrdiff_t>(eol + 1), out.end());
  return result;
}

::testing::AssertionResult same_as_pillow(const varnello::Raster& image, const Bytes& file) {
  const PillowImage pil = pillow_decode(file);
  if (pil.mode.empty()) return ::testing::AssertionFailure() << "Pillow refuses the file";
  // Mode and size are settled before any pixel is looked at, because the bilevel branch computes
  // its offsets from our own width and height.
  if (pil.mode != varnello::mode_name(image.mode()) || pil.width != image.width() || pil.height != image.height()) {
    return ::testing::AssertionFailure() << "Pillow gives " << pil.mode << " " << pil.width << "x" << pil.height
                                         << ", we " << varnello::mode_name(image.mode()) << " " << image.width()
                                         << "x" << image.height();
  }
  Bytes ours(image.bytes().begin(), image.bytes().end());
  if (image.mode() == varnello::Mode::P || image.mode() == varnello::Mode::PA) {
    // The palette goes after the pixels, the order in which pillow_decode receives them, so one
    // comparison covers both.
    ours.insert(ours.end(), image.palette().begin(), image.palette().end());
  }
  if (image.mode() == varnello::Mode::Bilevel) {
    // Pillow's "1" bytes are packed bits; compare unpacked.
    Bytes unpacked;
    // Pillow pads each row to a whole byte, so 10 pixels take 2 bytes, and pixel 9 is bit 0x40 of
    // the second. Our side holds one byte per pixel, 0 or 255.
    const int stride = (image.width() + 7) / 8;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        unpacked.push_back(pil.pixels[static_cast<std::size_t>(y * stride + x / 8)] & (0x80 >> (x % 8)) ? 255 : 0);
    if (unpacked != ours) return ::testing::AssertionFailure() << "bilevel pixels differ from Pillow's";
    return ::testing::AssertionSuccess();
  }
  // Equal lengths are established first, so the loop below can index both buffers by one counter.
  if (pil.pixels.size() != ours.size()) {
    return ::testing::AssertionFailure() << "Pillow gives " << pil.pixels.size() << " bytes, we " << ours.size();
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != pil.pixels[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " is " << int{ours[i]} << ", Pillow's "
                                           << int{pil.pixels[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace imgtest
