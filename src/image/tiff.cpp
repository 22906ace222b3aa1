// TIFF through libtiff, reading from and writing to memory. Strips and
// tiles are read by hand: libtiff's RGBA interface premultiplies alpha and
// widens everything to four channels.
#include "image/tiff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/detail.h"
#include "image/loaded_codecs.h"
#include "image/tiff_stream.h"
#include "image/wide_tiff.h"

namespace varnello::image::detail {

namespace {

// Bytes one stored byte of a strip or tile can decode to at the most, by
// compression: a PackBits run of 128 in two bytes, zlib's 1032:1, LZW
// codes of at most 12 bits for strings of up to 4096 bytes, a CCITT row in
// one bit, and JPEG's two bits for an 8 x 8 block of three components.
// For codecs with no useful bound (LZMA, Zstandard, WebP, old-style JPEG
// with its tables elsewhere) the memory budget alone decides.
std::uint64_t best_ratio(std::uint16_t compression, std::uint64_t row_bytes) {
  // The result is multiplied by the stored size in check_data_can_hold, so it must never be lower
  // than a real file can reach, or good files are refused. Erring high only makes the test weaker.
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE: return 1032;
    // A 12-bit code is 1.5 bytes, and 4096 / 1.5 is about 2730.
    case COMPRESSION_LZW: return 2730;
    case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTRLEW: case COMPRESSION_CCITTFAX3: case COMPRESSION_CCITTFAX4:
      // One bit a row means eight rows from one stored byte, so this bound alone depends on the
      // row width: rows of 216 bytes give 1728.
      return 8 * row_bytes;
    case COMPRESSION_JPEG: return 1024;
    default: return std::uint64_t{1} << 16;
  }
}

}  // namespace

// Works out for each strip or tile how many bytes it should decode to, and compares that with the
// bytes really present in the file times best_ratio. The first one that falls short ends the read
// through fail.
void check_data_can_hold(TIFF* t, std::uint64_t file_size) {
  std::uint32_t height = 0;
  std::uint16_t compression = COMPRESSION_NONE;
  libtiff().TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  // With no rows the clamp below would get an upper bound smaller than its lower one, which
  // std::clamp does not allow.
  if (height == 0) return;
  const bool tiled = libtiff().TIFFIsTiled(t);
  const std::uint32_t chunks = tiled ? libtiff().TIFFNumberOfTiles(t) : libtiff().TIFFNumberOfStrips(t);
  const std::uint64_t row_bytes = libtiff().TIFFScanlineSize64(t);
  std::uint32_t rps = 0;
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
  rps = std::clamp<std::uint32_t>(rps, 1, height);
  // Strips in one colour plane. With separate planes the strip numbers run on from plane to plane,
  // so `i % per_plane` finds the place within a plane. For 100 rows at 30 a strip there are 4 per
  // plane: strip 5 starts at row 30 of the second plane, and strip 3 holds only the last 10 rows.
  const std::uint32_t per_plane = (height + rps - 1) / rps;
  const std::uint64_t ratio = best_ratio(compression, row_bytes);
  for (std::uint32_t i = 0; i < chunks; ++i) {
    std::uint64_t decoded = 0;
    if (tiled) {
      decoded = libtiff().TIFFTileSize64(t);
    } else {
      const std::uint32_t first = (i % per_plane) * rps;
      decoded = libtiff().TIFFVStripSize64(t, std::min(rps, height - std::min(first, height)));
    }
    const std::uint64_t offset = libtiff().TIFFGetStrileOffset(t, i);
    const std::uint64_t count = libtiff().TIFFGetStrileByteCount(t, i);
    // Only bytes inside the file count. In a file of 1000 bytes, a strip at offset 900 that claims
    // 500 has 100. The offset is tested first so that the subtraction cannot wrap.
    const std::uint64_t stored = offset >= file_size ? 0 : std::min(count, file_size - offset);
    // The 64 bytes of slack let very small strips through whatever their ratio. A strip with
    // nothing stored passes only if it decodes to 64 bytes or fewer.
    if (decoded > stored * ratio + 64) {
      fail("TIFF " + std::string(tiled ? "tile " : "strip ") + std::to_string(i) + " of " + std::to_string(stored) +
           " bytes cannot hold the " + std::to_string(decoded) + " bytes its header claims");
    }
  }
}

namespace {

// No single buffer of libtiff's needs more than the largest allowed image.
constexpr std::uint64_t MAX_BUFFER = MAX_IMAGE_PIXELS * 4 + (1u << 20);

// What the readers need to know of the header, gathered once by layout_of so that probing and
// decoding choose the same mode and size.
struct Layout {
  Mode mode = Mode::L;
  std::uint32_t width = 0, height = 0;  // as stored, before the orientation
  int bits = 8;
  int spp = 1;
  // Stays false for a single sample, where both planar settings store the same bytes, so such
  // files take the contiguous path.
  bool separate = false;
  bool min_is_white = false;
  bool premultiplied = false;
  bool via_rgba = false;  // subsampled YCbCr without JPEG: libtiff converts
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool transposed() const { return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT; }
  // Size after orientation: 300 x 200 stored with orientation 6 is shown as 200 x 300. The casts
  // to int rely on check_size having accepted the stored size.
  Size shown() const {
    const auto w = static_cast<int>(width), h = static_cast<int>(height);
    return transposed() ? Size{h, w} : Size{w, h};
  }
};

// Reads the tags and settles on one output mode, refusing each combination the readers have no
// path for. It can also change the handle: for JPEG YCbCr it sets the colour mode, which later
// size queries depend on.
Layout layout_of(TIFF* t) {
  Layout l;
  std::uint16_t photometric = 0, bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t n_extra = 0, inkset = INKSET_CMYK;
  std::uint16_t* extra = nullptr;
  libtiff().TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
  libtiff().TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
  // Photometric is the one tag here whose absence is refused outright, as the meaning of the
  // samples cannot be assumed.
  if (!libtiff().TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) fail("TIFF has no photometric interpretation");
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l.compression);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &n_extra, &extra);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &l.orientation);
  // Unknown values are shown as stored, so transposed() and oriented() see only 1 to 8.
  if (l.orientation < ORIENTATION_TOPLEFT || l.orientation > ORIENTATION_LEFTBOT) l.orientation = ORIENTATION_TOPLEFT;

  if (format == SAMPLEFORMAT_IEEEFP) unsupported("TIFF with floating-point samples is not supported");
  if (format != SAMPLEFORMAT_UINT) unsupported("TIFF with signed or complex samples is not supported");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    unsupported("TIFF with " + std::to_string(bits) + "-bit samples is not supported");
  }
  // Keeps `colour` below from going negative. It may still be 0, which each case of the switch
  // refuses by asking for an exact count.
  if (n_extra > spp) fail("TIFF has more extra samples than samples");
  const int colour = spp - n_extra;
  l.bits = bits;
  l.spp = spp;
  l.separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  // Only a single extra sample marked as associated alpha counts. Any other kind of single extra
  // sample is kept as straight alpha.
  l.premultiplied = n_extra == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  // The unpacking code widens one sample to one byte per pixel, so packed samples must have the
  // pixel to themselves.
  if (bits < 8 && spp != 1) unsupported("TIFF with packed samples and more than one channel is not supported");
  // Declared to return a Mode so that it fits into the assignments below, though it ends in
  // unsupported() and yields no value.
  auto model = [&](const char* what) -> Mode {
    unsupported(std::string("TIFF ") + what + " with " + std::to_string(spp) + " samples of " + std::to_string(bits) +
                " bits is not supported");
  };
  // Colour images with 16-bit samples keep each sample's high byte;
  // single-channel ones are a model of their own and stay refused.
  const bool eight = bits == 8, colour_depth = bits == 8 || bits == 16;

  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      l.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
      // Bit depths left after this test are 1, 2, 4 and 8. With alpha only 8 is accepted; without
      // it 1 becomes Bilevel and the others are widened to L.
      if (colour != 1 || n_extra > 1 || bits == 16) l.mode = model("grayscale");
      else if (n_extra == 1) l.mode = eight ? Mode::LA : model("grayscale");
      else l.mode = bits == 1 ? Mode::Bilevel : Mode::L;
      break;
    case PHOTOMETRIC_PALETTE:
      if (colour != 1 || n_extra > 1 || bits == 16) l.mode = model("palette");
      else if (n_extra == 1) l.mode = eight ? Mode::PA : model("palette");
      else l.mode = Mode::P;
      l.premultiplied = false;  // alpha does not scale palette indices
      break;
    case PHOTOMETRIC_RGB:
      // Three colour samples, plus at most one extra that becomes alpha. Four samples with no
      // extra declared are refused, since `colour` is then 4.
      if (colour != 3 || n_extra > 1 || !colour_depth) l.mode = model("RGB");
      else l.mode = n_extra ? Mode::RGBA : Mode::RGB;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (inkset != INKSET_CMYK || colour != 4 || n_extra != 0 || !colour_depth) l.mode = model("separated");
      else l.mode = Mode::CMYK;
      break;
    case PHOTOMETRIC_YCBCR:
      if (colour != 3 || n_extra != 0 || !eight) l.mode = model("YCbCr");
      l.mode = Mode::RGB;
      // Once libtiff is told to deliver RGB, the row and strip sizes it reports are those of full
      // RGB rows. This must therefore come before check_data_can_hold and the size check in
      // read_strips.
      if (l.compression == COMPRESSION_JPEG) {
        // The JPEG codec converts to RGB itself, strip by strip.
        libtiff().TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      } else {
        // Set for all YCbCr outside JPEG, whether its chroma is subsampled or not.
        l.via_rgba = true;
      }
      break;
    default:
      unsupported("TIFF photometric interpretation " + std::to_string(photometric) + " is not supported");
  }
  return l;
}

// Refuses a read that did not produce every byte asked for, or during
// which libtiff reported an error it then stepped over (a damaged Deflate
// strip is reported, yet its full length returned, the buffer unwritten).
void check_read(const TiffStream& s, int errors_before, tmsize_t got, std::uint64_t wanted) {
  // Comparing counts rather than testing for any error means that one logged before this read,
  // while opening the file for example, does not condemn it.
  if (got < 0 || static_cast<std::uint64_t>(got) != wanted || s.errors != errors_before) {
    fail("TIFF data could not be decoded" + (s.error.empty() ? std::string(": a strip or tile is short") : ": " + s.error));
  }
}

// Places `count` pixels of one decoded chunk row into the raster row.
void place(const Layout& l, const std::uint8_t* src, std::uint8_t* dst_row, std::uint32_t x, std::uint32_t count,
           int plane, const std::uint8_t* lut) {
  // Packed images have one sample a pixel, so pixel x is also byte x of the row.
  if (l.bits < 8) {
    unpack_row(src, dst_row + x, static_cast<int>(count), l.bits, lut);
  } else if (l.bits == 16) {
    // libtiff hands 16-bit samples over in the machine's byte order.
    const int per_pixel = l.separate ? 1 : l.spp;
    // Contiguous data is copied as one run of samples. A separate plane fills every spp-th byte:
    // plane 1 of RGB at x = 10 starts at byte 31 and goes on with 34, 37 and so on. Contiguous or
    // not, 0xABCD becomes 0xAB.
    const std::size_t n = static_cast<std::size_t>(count) * per_pixel;
    const int step = l.separate ? l.spp : 1;
    std::uint8_t* d = dst_row + static_cast<std::size_t>(x) * l.spp + (l.separate ? plane : 0);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t v;
      // The source is a byte pointer with no promise of 16-bit alignment, hence memcpy and not a
      // cast.
      std::memcpy(&v, src + 2 * i, 2);
      d[i * step] = static_cast<std::uint8_t>(v >> 8);
    }
  } else if (!l.separate) {
    std::memcpy(dst_row + static_cast<std::size_t>(x) * l.spp, src, static_cast<std::size_t>(count) * l.spp);
  } else {
    // Each plane fills its own channel of the interleaved row, so the pixels are complete only
    // after the caller has gone through all planes.
    std::uint8_t* d = dst_row + static_cast<std::size_t>(x) * l.spp + plane;
    for (std::uint32_t i = 0; i < count; ++i) d[static_cast<std::size_t>(i) * l.spp] = src[i];
  }
}

// Decodes one whole tile at a time into a buffer and lets place() copy the part that lies inside
// the image.
void read_tiles(TIFF* t, const TiffStream& s, const Layout& l, Raster& image, const std::uint8_t* lut) {
  std::uint32_t tw = 0, th = 0;
  libtiff().TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
  libtiff().TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
  const std::uint64_t tile_size = libtiff().TIFFTileSize64(t);
  const std::uint64_t tile_row = libtiff().TIFFTileRowSize64(t);
  // The last condition guarantees that th rows of tile_row bytes fit in the buffer, which the row
  // loop below relies on when it steps through it.
  if (tw == 0 || th == 0 || tile_size == 0 || tile_row == 0 || tile_size < tile_row * th) fail("TIFF tile layout is invalid");
  if (tile_size > (std::uint64_t{1} << 30)) fail("TIFF tiles are too large");
  std::vector<std::uint8_t> buf(tile_size);
  const int planes = l.separate ? l.spp : 1;
  for (int p = 0; p < planes; ++p) {
    for (std::uint32_t y = 0; y < l.height; y += th) {
      for (std::uint32_t x = 0; x < l.width; x += tw) {
        const std::uint32_t tile = libtiff().TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(p));
        // The buffer is reused, so clearing it keeps pixels of the previous tile from showing
        // where the decoder writes nothing.
        std::fill(buf.begin(), buf.end(), std::uint8_t{0});
        // Copied to a local first: function arguments are evaluated in no fixed order, so s.errors
        // passed directly might already include errors from this very read.
        const int errors = s.errors;
        check_read(s, errors,
                   libtiff().TIFFReadEncodedTile(t, tile, buf.data(), static_cast<tmsize_t>(tile_size)), tile_size);
        // Edge tiles are stored at full size and cut here. With a width of 1000 and tiles of 256,
        // the last column starts at 768 and gives 232 pixels.
        const std::uint32_t rows = std::min(th, l.height - y);
        const std::uint32_t cols = std::min(tw, l.width - x);
        for (std::uint32_t r = 0; r < rows; ++r) {
          place(l, buf.data() + tile_row * r, image.row(static_cast<int>(y + r)), x, cols, p, lut);
        }
      }
    }
  }
}

// Has two paths: straight into the raster where the stored rows fit there as they are, and through
// a strip buffer and place() where samples must be narrowed or interleaved.
void read_strips(TIFF* t, const TiffStream& s, const Layout& l, Raster& image, const std::uint8_t* lut) {
  std::uint32_t rps = 0;
  libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
  // Without the tag libtiff reports a huge default, meaning one strip for the whole image. The
  // clamp turns that into the image height.
  rps = std::clamp<std::uint32_t>(rps, 1, l.height);
  const std::uint64_t scanline = libtiff().TIFFScanlineSize64(t);
  const std::uint32_t per_plane = (l.height + rps - 1) / rps;
  // Bits are rounded up to whole bytes per row, and a separate plane counts one sample a pixel.
  // Ten pixels of 1 bit take 2 bytes; ten of contiguous 16-bit RGB take 60.
  const std::uint64_t expected =
      ((l.separate ? std::uint64_t{l.width} : std::uint64_t{l.width} * l.spp) * l.bits + 7) / 8;
  // The direct path below writes by libtiff's row size into a raster sized from the header, so a
  // mismatch could run past its end.
  if (scanline != expected) fail("TIFF row size does not match its header");

  if (!l.separate && l.bits <= 8) {
    // Contiguous 8-bit and packed strips decode straight into the raster,
    // packed rows at their packed stride, widened afterwards in place.
    std::uint8_t* base = image.data();
    for (std::uint32_t i = 0; i < per_plane; ++i) {
      const std::uint32_t rows = std::min(rps, l.height - i * rps);
      // Strips follow each other without gaps at the packed stride. As packed rows are never
      // longer than one byte a pixel, they all fit in the raster.
      const std::uint64_t offset = scanline * i * rps;
      std::memset(base + offset, 0, scanline * rows);
      const int errors = s.errors;
      check_read(s, errors, libtiff().TIFFReadEncodedStrip(t, i, base + offset, static_cast<tmsize_t>(scanline * rows)),
                 scanline * rows);
    }
    // Only after the last strip: widened rows are longer than packed ones, so unpacking earlier
    // would spread over space where later strips are still to be decoded.
    if (l.bits < 8) unpack_in_place(image, l.bits, scanline, lut);
    return;
  }
  std::vector<std::uint8_t> buf(scanline * rps);
  const int planes = l.separate ? l.spp : 1;
  for (int p = 0; p < planes; ++p) {
    for (std::uint32_t i = 0; i < per_plane; ++i) {
      const std::uint32_t rows = std::min(rps, l.height - i * rps);
      // All strips of one plane come before those of the next. With 4 strips a plane, strip 1 of
      // plane 2 is number 9.
      const std::uint32_t strip = static_cast<std::uint32_t>(p) * per_plane + i;
      std::fill(buf.begin(), buf.end(), std::uint8_t{0});
      const int errors = s.errors;
      check_read(s, errors,
                 libtiff().TIFFReadEncodedStrip(t, strip, buf.data(), static_cast<tmsize_t>(scanline * rows)),
                 scanline * rows);
      for (std::uint32_t r = 0; r < rows; ++r) {
        place(l, buf.data() + scanline * r, image.row(static_cast<int>(i * rps + r)), 0, l.width, p, lut);
      }
    }
  }
}

// Rows at a time through libtiff's RGBA interface, in whole strips or
// tile rows so that subsampled chroma lines up.
std::uint32_t rgba_chunk_rows(TIFF* t, const Layout& l) {
  // Shared by read_rgba, which allocates by it, and probe_tiff, which reports that memory in
  // advance; both must get the same figure.
  std::uint32_t rows = 0;
  if (libtiff().TIFFIsTiled(t)) libtiff().TIFFGetField(t, TIFFTAG_TILELENGTH, &rows);
  else libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
  return std::clamp<std::uint32_t>(rows, 1, l.height);
}

// Lets libtiff convert YCbCr a chunk of rows at a time and keeps the three colour bytes of each
// pixel. layout_of sets RGB mode for this path, so the raster has three bytes a pixel.
void read_rgba(TIFF* t, const TiffStream& s, const Layout& l, Raster& image) {
  char message[1024] = {};
  TIFFRGBAImage img{};
  if (!libtiff().TIFFRGBAImageOK(t, message) || !libtiff().TIFFRGBAImageBegin(&img, t, 1, message)) {
    fail(std::string("TIFF data could not be decoded: ") + message);
  }
  // Releases libtiff's state on every way out, including a failure in the loop. It is declared
  // after TIFFRGBAImageBegin has succeeded, so there is something to release.
  struct End {
    TIFFRGBAImage* img;
    ~End() { libtiff().TIFFRGBAImageEnd(img); }
  } end{&img};
  // Rows come as stored; the orientation is applied afterwards like for
  // every other layout.
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;
  const std::uint32_t chunk = rgba_chunk_rows(t, l);
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(l.width) * chunk);
  for (std::uint32_t y = 0; y < l.height; y += chunk) {
    const std::uint32_t rows = std::min(chunk, l.height - y);
    std::fill(rgba.begin(), rgba.end(), 0u);
    // Tells libtiff where in the image this chunk starts; the output buffer itself is filled from
    // its beginning each time.
    img.row_offset = static_cast<int>(y);
    img.col_offset = 0;
    const int errors = s.errors;
    if (!libtiff().TIFFRGBAImageGet(&img, rgba.data(), l.width, rows) || s.errors != errors) {
      fail("TIFF data could not be decoded" + (s.error.empty() ? std::string() : ": " + s.error));
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint8_t* out = image.row(static_cast<int>(y + r));
      const std::uint32_t* in = rgba.data() + static_cast<std::size_t>(r) * l.width;
      for (std::uint32_t x = 0; x < l.width; ++x) {
        out[3 * x] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
        out[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
        out[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
      }
    }
  }
}

// Fills the raster's interleaved palette from libtiff's three separate arrays, which hold one
// entry for each of the 2^bits index values.
void read_palette(TIFF* t, int bits, Raster& image) {
  std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!libtiff().TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) fail("TIFF palette image has no colour map");
  const int n = 1 << bits;
  // Some writers store 8-bit values in the 16-bit colour map.
  bool eight_bit = true;
  // One entry of 256 or more proves the map to be 16-bit. The whole map must be judged at once:
  // 0xFF00 is shifted to 255, while a plain 200 in an 8-bit map would be shifted to 0.
  for (int i = 0; i < n; ++i) eight_bit = eight_bit && r[i] < 256 && g[i] < 256 && b[i] < 256;
  auto pal = image.palette();
  for (int i = 0; i < n; ++i) {
    pal[3 * i] = static_cast<std::uint8_t>(eight_bit ? r[i] : r[i] >> 8);
    pal[3 * i + 1] = static_cast<std::uint8_t>(eight_bit ? g[i] : g[i] >> 8);
    pal[3 * i + 2] = static_cast<std::uint8_t>(eight_bit ? b[i] : b[i] >> 8);
  }
}

// Corrections made in place on 8-bit samples, while the image still has its stored orientation.
void finish_samples(const Layout& l, Raster& image) {
  std::uint8_t* p = image.data();
  const std::size_t pixels = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
  const int ch = image.channels();
  // Packed samples were already inverted through the lookup table in decode_tiff, and inverting
  // again would undo that. Only the first channel is touched, so alpha stays as it is.
  if (l.min_is_white && l.bits == 8) {
    for (std::size_t i = 0; i < pixels; ++i) p[i * ch] = static_cast<std::uint8_t>(255 - p[i * ch]);
  }
  if (l.premultiplied) {
    // Stored colour is scaled by alpha; give it back at full strength.
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint8_t* px = p + i * ch;
      const unsigned a = px[ch - 1];
      if (a == 255) continue;
      // With alpha 128, a stored 64 becomes 64 * 255 / 128 = 127. Colour greater than its alpha
      // would pass 255 and is capped: 200 at alpha 100 gives 510. Alpha 0 gives black, avoiding
      // the division.
      for (int c = 0; c < ch - 1; ++c) px[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, px[c] * 255u / a));
    }
  }
}

// The Orientation tag: 2-4 mirror the stored rows, 5-8 also swap the axes.
Raster oriented(Raster stored, std::uint16_t orientation) {
  // No second raster is built in this case, which is why probe_tiff counts one only for the other
  // orientations.
  if (orientation == ORIENTATION_TOPLEFT) return stored;
  const int w = stored.width(), h = stored.height();
  const auto ch = static_cast<std::size_t>(stored.channels());
  const bool transposed = orientation >= ORIENTATION_LEFTTOP;
  // Which stored axis runs backwards, seen from the shown image.
  const bool flip_x = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                      orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
  const bool flip_y = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                      orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
  Raster out(stored.mode(), transposed ? h : w, transposed ? w : h);
  // The new raster starts with its own palette, and the indices copied below mean nothing without
  // the stored one.
  if (stored.mode() == Mode::P || stored.mode() == Mode::PA) {
    std::copy(stored.palette().begin(), stored.palette().end(), out.palette().begin());
  }
  for (int y = 0; y < out.height(); ++y) {
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < out.width(); ++x, dst += ch) {
      // Walks the shown image and looks up the stored pixel for each place. For orientation 6 with
      // 3 x 2 stored, the output is 2 x 3, and its pixel (0, 0) comes from sx = 0, sy = 1, the
      // stored bottom left: a quarter turn clockwise.
      int sx = transposed ? y : x, sy = transposed ? x : y;
      if (flip_x) sx = w - 1 - sx;
      if (flip_y) sy = h - 1 - sy;
      std::memcpy(dst, stored.row(sy) + static_cast<std::size_t>(sx) * ch, ch);
    }
  }
  return out;
}

// Member order matters: members are destroyed in reverse, so the TIFF handle is closed while the
// stream it works through still exists.
struct Opened {
  TiffStream stream;
  TiffPtr tiff;
  Layout layout;
};

// Opens, reads the header and refuses what cannot be decoded before any
// pixel buffer exists.
void open_checked(Opened& o, Bytes b, const char* mode) {
  o.stream = TiffStream::reading(b);
  o.tiff = open_tiff(o.stream, mode, MAX_BUFFER);
  // Comes before layout_of, which would quietly put defaults in place of tags that could not be
  // read.
  if (o.stream.lost_tag[0]) fail("TIFF file is cut short: " + std::string(o.stream.lost_tag));
  o.layout = layout_of(o.tiff.get());
  check_size(o.layout.width, o.layout.height, "TIFF");
  // Needs layout_of to have run, since the decoded sizes it asks libtiff for depend on the JPEG
  // colour mode set there.
  check_data_can_hold(o.tiff.get(), b.size());
}

// The two letters give the byte order, and the number after them is read in that order: 42 for
// classic TIFF, 43 for BigTIFF. Eight bytes is the length of the classic header.
bool is_tiff(Bytes b) {
  if (b.size() < 8) return false;
  const bool le = b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0;
  const bool be = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
  return le || be;
}

ImageInfo probe_tiff(Bytes b) {
  Opened o;
  open_checked(o, b, "rm");
  const Layout& l = o.layout;
  ImageInfo info{Format::TIFF, l.mode, l.shown()};
  // Bytes of the decoded raster, despite the name: 1000 x 800 in RGB gives 2,400,000. The 64-bit
  // operand comes first so that the product is not formed in 32 bits.
  const std::uint64_t pixels = std::uint64_t{l.width} * l.height * static_cast<std::uint64_t>(channels_of(l.mode));
  // A turned image is built in a second raster; the RGBA reader keeps a
  // chunk of four bytes a pixel.
  if (l.orientation != ORIENTATION_TOPLEFT) info.work_bytes += pixels;
  if (l.via_rgba) info.work_bytes += std::uint64_t{4} * l.width * rgba_chunk_rows(o.tiff.get(), l);
  return info;
}

// Decodes in stored orientation, then corrects samples, then turns the result. The palette has to
// be read before the turn, because oriented() copies it along with the pixels.
Raster decode_tiff(Bytes b) {
  Opened o;
  open_checked(o, b, "r");
  TIFF* t = o.tiff.get();
  const Layout& l = o.layout;
  Raster image(l.mode, static_cast<int>(l.width), static_cast<int>(l.height));

  std::uint8_t lut[16];
  for (unsigned v = 0; v < 16; ++v) {
    // Largest value of a packed sample, 3 for 2 bits. At 8 and 16 bits place() ignores the table,
    // and the cap at 4 merely keeps the arithmetic in range.
    const unsigned max = (1u << std::min(l.bits, 4)) - 1;
    // Where 0 means white the value is mirrored here: a 1-bit 0 becomes level 1 and so 255.
    // Palette indices bypass this and are kept as numbers.
    const unsigned level = (l.min_is_white ? max - (v & max) : v & max);
    if (l.mode == Mode::Bilevel) lut[v] = level ? 255 : 0;
    else if (l.mode == Mode::L) lut[v] = scale_to_8(level, std::min(l.bits, 4));
    else lut[v] = static_cast<std::uint8_t>(v & max);
  }

  // Tested first because YCbCr may be tiled as well, and neither of the other readers converts it.
  if (l.via_rgba) read_rgba(t, o.stream, l, image);
  else if (libtiff().TIFFIsTiled(t)) read_tiles(t, o.stream, l, image, lut);
  else read_strips(t, o.stream, l, image, lut);

  if (l.mode == Mode::P || l.mode == Mode::PA) read_palette(t, l.bits, image);
  // libtiff's RGBA interface has already delivered finished RGB, so there is nothing left to
  // invert or scale back.
  if (!l.via_rgba) finish_samples(l, image);
  return oriented(std::move(image), l.orientation);
}

std::vector<std::uint8_t> encode_tiff(const Raster& image) {
  return encode_tiff_strips(image.data(), image.size(), 3, 8, MAX_BUFFER);
}

std::vector<std::uint8_t> encode_tiff_gray(const Raster& image) {
  // The pixels go out as one byte each, so a raster with more channels would be written with the
  // wrong row length.
  if (image.mode() != Mode::L) fail("this encoder takes gray images");
  return encode_tiff_strips(image.data(), image.size(), 1, 8, MAX_BUFFER);
}

}  // namespace

// Probe and decode both go through open_checked, so a header refused by one is refused by the
// other.
const FormatCodec TIFF_CODEC = {.sniff = is_tiff,
                                .probe = probe_tiff,
                                .decode = without_rows<decode_tiff>,
                                .encode = encode_tiff,
                                .encode_rgba = encode_tiff_rgba,
                                .encode_wide = encode_tiff16,
                                .encode_gray = encode_tiff_gray};

// Writes strip by strip into a vector through a TiffStream. One channel is written as gray with 0
// as black, three or four as RGB. The pixel rows must follow each other without padding.
std::vector<std::uint8_t> encode_tiff_strips(const void* pixels, Size size, int channels, int bits,
                                             std::uint64_t max_buffer) {
  const auto w = static_cast<std::uint32_t>(size.width);
  const auto h = static_cast<std::uint32_t>(size.height);
  const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels) * (bits / 8);
  // Strips of about 64 KiB: a row of 3000 bytes gives 21 rows. A row longer than that gives 0,
  // raised to 1. Width and height must be at least 1, for the division and for the clamp.
  const auto rps = static_cast<std::uint32_t>(std::clamp<std::size_t>((64u << 10) / row, 1, h));
  // Everything the file will hold: the strips, their offset and byte-count
  // tables (written last, 4 or 8 bytes an entry) and the tags. The vector is
  // never reallocated, so it never needs twice the image at the end.
  const std::size_t strips = (h + rps - 1) / rps;
  std::vector<std::uint8_t> out;
  out.reserve(row * h + strips * 16 + 4096);
  TiffStream s = TiffStream::writing(out);
  {
    // The inner scope closes the file before s.error and s.size are read, as closing may still
    // write and fail.
    TiffPtr t = open_tiff(s, "w", max_buffer);
    libtiff().TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
    libtiff().TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
    libtiff().TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, bits);
    libtiff().TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
    libtiff().TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    libtiff().TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    libtiff().TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    libtiff().TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    libtiff().TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, rps);
    if (channels == 4) {
      // Unassociated: colour is stored as it is, whatever the alpha.
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      libtiff().TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff's strip writer takes a mutable buffer; hand it a copy.
    std::vector<std::uint8_t> strip(row * rps);
    const auto* base = static_cast<const std::uint8_t*>(pixels);
    for (std::uint32_t y = 0, i = 0; y < h; y += rps, ++i) {
      // The last strip may be shorter: 100 rows at 21 a strip leave 16 for the fifth.
      const std::uint32_t rows = std::min(rps, h - y);
      std::memcpy(strip.data(), base + row * y, row * rows);
      if (libtiff().TIFFWriteEncodedStrip(t.get(), i, strip.data(), static_cast<tmsize_t>(row * rows)) < 0) {
        fail("TIFF encoding failed: " + s.error);
      }
    }
    if (!libtiff().TIFFWriteDirectory(t.get())) fail("TIFF encoding failed: " + s.error);
  }
  // Catches errors libtiff reported without a failing return value, and those raised while
  // closing.
  if (!s.error.empty()) fail("TIFF encoding failed: " + s.error);
  // Gives the vector the length the stream recorded as the file's size.
  out.resize(s.size);
  return out;
}

}  // namespace varnello::image::detail
