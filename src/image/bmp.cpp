// Windows and OS/2 bitmaps. Every offset and length in the headers is
// checked against the file size before it is used.
#include "image/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "image/detail.h"

namespace varnello::image::detail {

namespace {

// Values of the header's compression field. Others, such as embedded JPEG or PNG, end in parse's
// default case.
enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// One colour channel's place in a 16- or 32-bit pixel. A mask of zero, with bits left at 0, means
// the channel is absent.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

// What parse learns from the headers and the decoders then rely on. Offsets count from the start
// of the file. Width and height are 64-bit so that a height of -2147483648 can be negated.
struct Header {
  std::uint32_t offset = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool top_down = false;
  int bits = 0;
  std::uint32_t compression = BI_RGB;
  std::uint64_t palette_at = 0;
  int palette_entry = 4;
  std::uint32_t colours = 0;
  Channel channel[4];  // r, g, b, a
  Mode mode = Mode::RGB;
  // Bytes from one stored row to the next, padding included; run-length data does not use it.
  std::uint64_t stride = 0;
};

// Mask 0x07E0 gives shift 5 and 6 bits. A mask with a gap, such as 0x0505, has more set bits than
// its lowest run and is refused. Zero returns early because shifting a 32-bit value by
// countr_zero(0), which is 32, is undefined.
Channel channel_of(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  if (std::countr_one(mask >> c.shift) != c.bits) fail("BMP colour mask is not one run of bits");
  return c;
}

// Declared ahead because parse calls it, while it needs walk_rle, which takes a parsed Header.
void check_rle(Bytes b, const Header& h);

// Shared by probe_bmp and decode_bmp, so both accept and refuse the same files. The decoders index
// the data without checks of their own, so each range they read has to be proven here, and the
// code after each fail() counts on it not returning.
Header parse(Bytes b) {
  // 18 bytes are the 14-byte file header and the size field of the next header, just enough for
  // the two reads below.
  if (b.size() < 18) fail("BMP file is too short for its header");
  Header h;
  h.offset = le32(&b[10]);
  const std::uint32_t info = le32(&b[14]);
  if (info != 12 && info != 40 && info != 52 && info != 56 && info != 108 && info != 124) {
    fail("BMP header of " + std::to_string(info) + " bytes is not supported");
  }
  if (b.size() < 14 + static_cast<std::uint64_t>(info)) fail("BMP file is too short for its header");
  const std::uint8_t* p = &b[14];
  std::uint16_t planes = 0;
  std::uint32_t colours_used = 0;
  // The 12-byte OS/2 header has unsigned 16-bit sizes, three-byte palette entries and no
  // compression field, so compression stays BI_RGB and the image is bottom-up.
  if (info == 12) {
    h.width = le16(p + 4);
    h.height = le16(p + 6);
    planes = le16(p + 8);
    h.bits = le16(p + 10);
    h.palette_entry = 3;
  } else {
    // The signed cast matters: a negative height means rows stored top-down, and a negative width
    // must reach the empty-image test below.
    h.width = static_cast<std::int32_t>(le32(p + 4));
    h.height = static_cast<std::int32_t>(le32(p + 8));
    planes = le16(p + 12);
    h.bits = le16(p + 14);
    h.compression = le32(p + 16);
    colours_used = le32(p + 32);
  }
  if (planes != 1) fail("BMP header gives " + std::to_string(planes) + " planes");
  if (h.height < 0) {
    h.top_down = true;
    h.height = -h.height;
  }
  if (h.width <= 0 || h.height == 0) fail("BMP header gives an empty image");

  // Earliest place where a palette or pixels may begin; it moves on if colour masks follow the
  // header.
  std::uint64_t after_header = 14 + static_cast<std::uint64_t>(info);
  switch (h.compression) {
    case BI_RGB:
      if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
        if (h.bits == 64) unsupported("BMP with 16-bit samples is not supported");
        fail("BMP with " + std::to_string(h.bits) + " bits per pixel is not supported");
      }
      if (h.bits == 16) {
        // Without masks, 16-bit pixels hold 5 bits per colour and the top bit is unused. No alpha
        // channel is set in this case, so the mode becomes RGB.
        h.channel[0] = channel_of(0x7C00), h.channel[1] = channel_of(0x03E0), h.channel[2] = channel_of(0x001F);
      } else if (h.bits == 32) {
        h.channel[0] = channel_of(0xFF0000), h.channel[1] = channel_of(0xFF00), h.channel[2] = channel_of(0xFF);
      }
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (h.bits != (h.compression == BI_RLE8 ? 8 : 4)) fail("BMP run-length compression does not match its depth");
      if (h.top_down) fail("BMP with run-length compression cannot be top-down");
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: {
      if (h.bits != 16 && h.bits != 32) fail("BMP colour masks need 16 or 32 bits per pixel");
      const int n = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
      // Offset 54 serves every header size here: after a 40-byte header the masks follow at that
      // place, and in the longer headers they are fields at the same place.
      std::uint64_t masks_at = 14 + 40;
      if (info == 40) {  // masks follow the short header
        after_header += 4u * n;
        if (b.size() < after_header) fail("BMP file is too short for its colour masks");
      }
      // A 52-byte header has room for three masks. From 56 bytes on the alpha mask is a header
      // field and is read even under plain BI_BITFIELDS.
      const int available = info == 40 ? n : info >= 56 ? 4 : 3;
      for (int i = 0; i < available; ++i) h.channel[i] = channel_of(le32(&b[masks_at + 4u * i]));
      // Colour masks left all zero mean the plain layout of that depth,
      // the fourth byte of a 32-bit pixel unused, as without masks.
      if (!h.channel[0].mask && !h.channel[1].mask && !h.channel[2].mask) {
        const bool wide = h.bits == 32;
        h.channel[0] = channel_of(wide ? 0xFF0000 : 0x7C00);
        h.channel[1] = channel_of(wide ? 0xFF00 : 0x03E0);
        h.channel[2] = channel_of(wide ? 0xFF : 0x001F);
      }
      break;
    }
    default:
      fail("BMP compression " + std::to_string(h.compression) + " is not supported");
  }

  if (h.bits <= 8) {
    h.mode = Mode::P;
    const std::uint32_t full = 1u << h.bits;
    // A count of zero means the full palette for the depth, 16 entries at 4 bits.
    h.colours = colours_used ? colours_used : full;
    // decode_bmp copies this many entries into the image's palette without testing the count
    // again.
    if (h.colours > 256) fail("BMP palette of " + std::to_string(h.colours) + " colours is too large");
    h.palette_at = after_header;
    if (h.palette_at + static_cast<std::uint64_t>(h.colours) * h.palette_entry > b.size()) {
      fail("BMP file is too short for its palette");
    }
  } else {
    // Only a nonzero alpha mask makes the image RGBA; otherwise a 32-bit pixel's spare byte is
    // dropped.
    h.mode = h.channel[3].mask ? Mode::RGBA : Mode::RGB;
  }

  // The sizes are later cast to int without another test, so this must come before parse returns.
  check_size(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height), "BMP");
  if (h.offset < after_header || h.offset >= b.size()) fail("BMP pixel data offset is outside the file");
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes with one of padding.
  h.stride = (static_cast<std::uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
    // Run-length rows have no fixed length, so the only way to know that the data suffices is to
    // walk it.
    check_rle(b, h);
  } else {
    // The last row's padding may be missing; its pixels may not.
    const std::uint64_t last = (static_cast<std::uint64_t>(h.width) * h.bits + 7) / 8;
    if (h.offset + h.stride * static_cast<std::uint64_t>(h.height - 1) + last > b.size()) {
      fail("BMP file is too short for its pixels");
    }
  }
  return h;
}

// Walks a run-length stream, handing each pixel it describes to `put`
// (column, row from the bottom, index). Returns false when the stream ends
// (its data or an early end-of-bitmap) before every row is described:
// such a file is refused, as other readers refuse it, and a few bytes
// cannot stand for a huge image. Skips (deltas, ends of line) leave
// index 0 behind.
template <class Put>
bool walk_rle(Bytes b, const Header& h, Put put) {
  const auto width = h.width;
  const auto height = h.height;
  const bool four = h.compression == BI_RLE4;
  std::size_t i = h.offset;
  const std::size_t end = b.size();
  std::int64_t x = 0, r = 0;
  // Pixels past the right edge are dropped but still counted in x: a long run does not wrap into
  // the next row, and the end-of-bitmap test below can see that the row was filled.
  auto emit = [&](unsigned index) {
    if (x < width && r < height) put(x, r, index);
    ++x;
  };
  while (r < height) {
    if (i + 2 > end) return false;
    const unsigned count = b[i], value = b[i + 1];
    i += 2;
    if (count > 0) {
      // A 4-bit run alternates the two halves of its byte: count 5 with value 0x12 gives 1 2 1 2
      // 1.
      for (unsigned k = 0; k < count; ++k) emit(four ? (k % 2 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      // End of line. After the top row this alone brings r to height, so the stream may stop
      // without an end-of-bitmap mark.
      x = 0;
      ++r;
    } else if (value == 1) {
      // End of bitmap counts as complete only on the last row, with x at or past the full width.
      return r == height - 1 && x >= width;
    } else if (value == 2) {
      // A delta moves right and up by two unsigned bytes, never back. It may carry r past the top,
      // which ends the loop as a complete image.
      if (i + 2 > end) return false;
      x += b[i];
      r += b[i + 1];
      i += 2;
    } else {
      // Here value is a count of literal indices, 3 to 255. At 4 bits two share a byte, so 5
      // indices take 3 bytes.
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (i + bytes > end) return false;
      for (unsigned k = 0; k < value; ++k) emit(four ? (k % 2 ? b[i + k / 2] & 15 : b[i + k / 2] >> 4) : b[i + k]);
      // Literal data is padded to an even length, so those 3 bytes advance i by 4. The final pad
      // byte may be missing from the file, hence the min.
      i = std::min(end, i + bytes + (bytes & 1));
    }
  }
  return true;
}

// Run before any pixel buffer exists.
void check_rle(Bytes b, const Header& h) {
  if (!walk_rle(b, h, [](std::int64_t, std::int64_t, unsigned) {})) fail("BMP run-length data ends before its last row");
}

void decode_rle(Bytes b, const Header& h, Raster& image) {
  std::memset(image.data(), 0, image.byte_size());  // skipped pixels are index 0
  const auto height = static_cast<std::int64_t>(image.height());
  // The result can be ignored because parse has already walked the same stream to a successful
  // end. walk_rle hands over only positions inside the image, so the write needs no bounds test.
  walk_rle(b, h, [&](std::int64_t x, std::int64_t r, unsigned index) {
    image.row(static_cast<int>(height - 1 - r))[x] = static_cast<std::uint8_t>(index);
  });
}

// Decodes one row of 16- or 32-bit pixels. The common byte-aligned layout is just a reordering of
// bytes, since blue is the lowest byte of a little-endian pixel; other masks go through the slower
// loop below.
void decode_masked(const std::uint8_t* src, std::uint8_t* out, int width, const Header& h) {
  const int ch = h.mode == Mode::RGBA ? 4 : 3;
  const bool standard = h.bits == 32 && h.channel[0].mask == 0xFF0000 && h.channel[1].mask == 0xFF00 &&
                        h.channel[2].mask == 0xFF && (ch == 3 || h.channel[3].mask == 0xFF000000u);
  if (standard) {
    for (int x = 0; x < width; ++x, src += 4, out += ch) {
      out[0] = src[2];
      out[1] = src[1];
      out[2] = src[0];
      if (ch == 4) out[3] = src[3];
    }
    return;
  }
  for (int x = 0; x < width; ++x, out += ch) {
    const std::uint32_t v = h.bits == 16 ? le16(src + 2 * x) : le32(src + 4 * x);
    for (int c = 0; c < ch; ++c) {
      const Channel& m = h.channel[c];
      // Reached when some, but not all, of the colour masks are zero. A missing alpha mask never
      // gets here, as ch is then 3.
      if (m.bits == 0) {
        out[c] = 0;
        continue;
      }
      // With a red mask of 0xF800, pixel 0xF81F gives 0xF800 >> 11 = 31, the 5-bit maximum, which
      // then needs scaling. Eight-bit channels are already in range.
      const std::uint32_t s = (v & m.mask) >> m.shift;
      out[c] = m.bits == 8 ? static_cast<std::uint8_t>(s) : scale_to_8(s, m.bits);
    }
  }
}

// Asks for the same 18 bytes that parse needs first.
bool is_bmp(Bytes b) { return b.size() >= 18 && b[0] == 'B' && b[1] == 'M'; }

// Runs the whole of parse, so for run-length files it also walks the pixel data, though it creates
// no image.
ImageInfo probe_bmp(Bytes b) {
  const Header h = parse(b);
  return {Format::BMP, h.mode, {static_cast<int>(h.width), static_cast<int>(h.height)}};
}

void read_palette(Bytes b, const Header& h, std::span<std::uint8_t, 768> pal) {
  for (std::uint32_t i = 0; i < h.colours; ++i) {
    const std::uint8_t* e = &b[h.palette_at + static_cast<std::uint64_t>(i) * h.palette_entry];
    pal[3 * i] = e[2];
    pal[3 * i + 1] = e[1];
    pal[3 * i + 2] = e[0];
  }
}

// Stored row `r` (counted in file order) into `out`, in the header's model.
void decode_row(Bytes b, const Header& h, int r, std::uint8_t* out, int width) {
  static constexpr std::uint8_t identity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::uint8_t* src = b.data() + h.offset + h.stride * static_cast<std::uint64_t>(r);
  switch (h.bits) {
    case 1: case 4: unpack_row(src, out, width, h.bits, identity); break;
    case 8: std::memcpy(out, src, static_cast<std::size_t>(width)); break;
    case 24:
      for (int x = 0; x < width; ++x, src += 3, out += 3) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
      }
      break;
    default: decode_masked(src, out, width, h); break;
  }
}

bool is_run_length(const Header& h) { return h.compression == BI_RLE8 || h.compression == BI_RLE4; }

Raster decode_bmp(Bytes b) {
  const Header h = parse(b);
  Raster image(h.mode, static_cast<int>(h.width), static_cast<int>(h.height));
  if (h.mode == Mode::P) read_palette(b, h, image.palette());
  if (is_run_length(h)) {
    decode_rle(b, h, image);
    return image;
  }
  const int height = image.height();
  for (int r = 0; r < height; ++r) decode_row(b, h, r, image.row(h.top_down ? r : height - 1 - r), image.width());
  return image;
}

// Each row is decoded into one row of the file's model and made gray into
// the plane, so the colour image never exists.
Raster decode_bmp_gray(Bytes b) {
  const Header h = parse(b);
  std::array<std::uint8_t, 768> palette{};  // unused entries are black, as in a decoded image
  if (h.mode == Mode::P) read_palette(b, h, palette);
  const engine::GrayRows to_gray(h.mode, palette.data());
  Raster gray(Mode::L, static_cast<int>(h.width), static_cast<int>(h.height));
  const int width = gray.width();
  const int height = gray.height();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels_of(h.mode)));
  if (is_run_length(h)) {
    // The indices take the plane's own bytes, then each row is looked up from a copy.
    decode_rle(b, h, gray);
    for (int y = 0; y < height; ++y) {
      std::memcpy(row.data(), gray.row(y), static_cast<std::size_t>(width));
      to_gray.convert(row.data(), gray.row(y), width);
    }
    return gray;
  }
  for (int r = 0; r < height; ++r) {
    decode_row(b, h, r, row.data(), width);
    to_gray.convert(row.data(), gray.row(h.top_down ? r : height - 1 - r), width);
  }
  return gray;
}

// A BMP file of `pixels` bytes of rows after `offset` bytes of headers: the
// file header and the start of an info header of `info_size` bytes, rows
// bottom-up (a positive height). The rest of the info header is the caller's.
std::vector<std::uint8_t> start_bmp(std::uint32_t offset, std::uint32_t info_size, std::uint64_t width,
                                    std::uint64_t height, std::uint16_t bits, std::uint64_t pixels,
                                    std::uint32_t pixels_per_metre) {
  if (offset + pixels > 0xFFFFFFFFu) fail("image is too large for a BMP file");
  std::vector<std::uint8_t> out(offset + pixels);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  put_le32(p + 2, static_cast<std::uint32_t>(out.size()));
  put_le32(p + 10, offset);
  put_le32(p + 14, info_size);
  put_le32(p + 18, static_cast<std::uint32_t>(width));
  put_le32(p + 22, static_cast<std::uint32_t>(height));
  put_le16(p + 26, 1);
  put_le16(p + 28, bits);
  put_le32(p + 34, static_cast<std::uint32_t>(pixels));
  put_le32(p + 38, pixels_per_metre);
  put_le32(p + 42, pixels_per_metre);
  return out;
}

// 8 bits per pixel with a palette of the 256 grays, bottom-up.
std::vector<std::uint8_t> encode_bmp_gray(const Raster& image) {
  if (image.mode() != Mode::L) fail("this encoder takes gray images");
  const auto width = static_cast<std::uint64_t>(image.width());
  const auto height = static_cast<std::uint64_t>(image.height());
  const std::uint64_t stride = (width + 3) / 4 * 4;
  const std::uint64_t pixels = stride * height;
  constexpr std::uint32_t offset = 54 + 256 * 4;
  std::vector<std::uint8_t> out = start_bmp(offset, 40, width, height, 8, pixels, 3780);
  std::uint8_t* p = out.data();
  put_le32(p + 46, 256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    p[54 + 4 * i] = v, p[55 + 4 * i] = v, p[56 + 4 * i] = v;
  }
  for (std::uint64_t r = 0; r < height; ++r) {
    std::memcpy(p + offset + stride * r, image.row(static_cast<int>(height - 1 - r)), width);
  }
  return out;
}

std::vector<std::uint8_t> encode_24_bit(const Raster& image) {
  const auto width = static_cast<std::uint64_t>(image.width());
  const auto height = static_cast<std::uint64_t>(image.height());
  const std::uint64_t stride = (width * 3 + 3) / 4 * 4;
  const std::uint64_t pixels = stride * height;
  // 96 dpi, as the reference library records
  std::vector<std::uint8_t> out = start_bmp(54, 40, width, height, 24, pixels, 3780);
  std::uint8_t* p = out.data();
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint8_t* src = image.row(static_cast<int>(height - 1 - r));
    std::uint8_t* dst = p + 54 + stride * r;
    for (std::uint64_t x = 0; x < width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return out;
}

// 32-bit BMP with a BITMAPV4HEADER whose bit fields name the alpha byte;
// a plain BITMAPINFOHEADER's fourth byte is read as padding by most readers.
std::vector<std::uint8_t> encode_32_bit(const Raster& image) {
  constexpr std::uint32_t HEADERS = 14 + 108;
  const auto width = static_cast<std::uint64_t>(image.width());
  const auto height = static_cast<std::uint64_t>(image.height());
  const std::uint64_t pixels = width * 4 * height;
  std::vector<std::uint8_t> out = start_bmp(HEADERS, 108, width, height, 32, pixels, 2835);  // 72 dpi
  std::uint8_t* p = out.data();
  put_le32(p + 30, 3);  // BI_BITFIELDS
  put_le32(p + 54, 0x00FF0000);  // red
  put_le32(p + 58, 0x0000FF00);  // green
  put_le32(p + 62, 0x000000FF);  // blue
  put_le32(p + 66, 0xFF000000);  // alpha
  put_le32(p + 70, 0x57696E20);  // "Win ": the system's default space, no calibration data
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint8_t* src = image.row(static_cast<int>(height - 1 - r));
    std::uint8_t* dst = p + HEADERS + width * 4 * r;
    for (std::uint64_t x = 0; x < width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_bmp(const Raster& image) {
  return image.mode() == Mode::RGBA ? encode_32_bit(image) : encode_24_bit(image);
}

}  // namespace

const FormatCodec BMP_CODEC = {.sniff = is_bmp,
                               .probe = probe_bmp,
                               .decode = without_rows<decode_bmp>,
                               .decode_gray = decode_bmp_gray,
                               .encode = encode_bmp,
                               .encode_rgba = encode_bmp,
                               .encode_gray = encode_bmp_gray};

}  // namespace varnello::image::detail
