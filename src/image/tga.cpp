// Truevision TGA: colour-mapped, truecolor and gray images, plain or
// run-length encoded. The format has no signature, so a file counts as TGA
// only when its header is self-consistent.
#include "image/tga.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "image/detail.h"

namespace varnello::image::detail {

namespace {

// Reads TGA bytes into a raster and writes a raster back as uncompressed truecolor. Recognition,
// probing and decoding share one header check, which yields the mode, the stored pixel size and
// the offsets of the colour map and pixels. Probing and decoding then test whether the remaining
// bytes could hold the pixels at all, before a raster is allocated. Decoding fills the palette if
// there is one and picks a pixel loop specialised for the stored layout; run-length packets go
// through a cursor that carries its position across row ends.
struct Header {
  int type = 0;
  int width = 0, height = 0;
  int depth = 0;
  int bpp = 0;  // bytes per stored pixel
  bool top_down = false;
  bool right_to_left = false;
  bool rle = false;
  int map_first = 0, map_length = 0, map_bits = 0;
  std::uint64_t map_at = 0;
  std::uint64_t pixels_at = 0;
  Mode mode = Mode::RGB;
};

// Reports a bad header as an empty result instead of failing, because is_tga tries it on files of
// other formats. The length test comes first: the reads below use fixed offsets up to 17.
std::optional<Header> parse(Bytes b) {
  if (b.size() < 18) return std::nullopt;
  Header h;
  const int id_length = b[0];
  const int map_type = b[1];
  h.type = b[2];
  h.map_first = le16(&b[3]);
  h.map_length = le16(&b[5]);
  h.map_bits = b[7];
  h.width = le16(&b[12]);
  h.height = le16(&b[14]);
  h.depth = b[16];
  const int descriptor = b[17];
  const int alpha_bits = descriptor & 15;
  h.right_to_left = descriptor & 0x10;
  h.top_down = descriptor & 0x20;
  if (descriptor & 0xC0) return std::nullopt;  // interleaved rows: never written in practice
  if (map_type > 1 || h.width == 0 || h.height == 0) return std::nullopt;
  const int kind = h.type & 7;
  h.rle = h.type & 8;
  // Leaves types 1 to 3 and their run-length forms 9 to 11. Type 10, for example, is 8 + 2:
  // run-length truecolor.
  if ((h.type & ~0xB) != 0 || kind == 0) return std::nullopt;
  // Checked for truecolor and gray files too: they may carry a map, which has to be measured to be
  // skipped.
  if (map_type == 1 && h.map_bits != 15 && h.map_bits != 16 && h.map_bits != 24 && h.map_bits != 32) return std::nullopt;
  switch (kind) {
    case 1:
      // An 8-bit pixel can name entries 0 to 255 only, and decode_tga stores entries from
      // map_first on without another range check.
      if (map_type != 1 || h.depth != 8 || h.map_length == 0 || h.map_first + h.map_length > 256) return std::nullopt;
      h.mode = Mode::P;
      break;
    case 2:
      if (h.depth == 15 || h.depth == 24) h.mode = Mode::RGB;
      else if (h.depth == 16) h.mode = alpha_bits ? Mode::RGBA : Mode::RGB;
      else if (h.depth == 32) h.mode = Mode::RGBA;
      else return std::nullopt;
      break;
    case 3:
      if (h.depth == 8) h.mode = Mode::L;
      else if (h.depth == 16) h.mode = Mode::LA;
      else return std::nullopt;
      break;
    default: return std::nullopt;
  }
  // Rounds up, so a 15-bit pixel takes 2 bytes.
  h.bpp = (h.depth + 7) / 8;
  h.map_at = 18 + static_cast<std::uint64_t>(id_length);
  // 256 entries of 24 bits take 768 bytes; without an ID field the pixels then start at 18 + 768 =
  // 786.
  const std::uint64_t map_bytes = map_type == 1 ? static_cast<std::uint64_t>(h.map_length) * ((h.map_bits + 7) / 8) : 0;
  h.pixels_at = h.map_at + map_bytes;
  // Later code relies on this: parse_or_fail subtracts pixels_at from the file size, and
  // decode_tga reads map entries unchecked.
  if (h.pixels_at > b.size()) return std::nullopt;
  return h;
}

Header parse_or_fail(Bytes b) {
  auto h = parse(b);
  if (!h) fail("TGA header is invalid");
  check_size(static_cast<std::uint64_t>(h->width), static_cast<std::uint64_t>(h->height), "TGA");
  // A header may claim far more pixels than the file can hold; refuse it
  // before the pixel buffer exists. A run packet of 1 + bpp bytes gives
  // at most 128 pixels.
  const std::uint64_t total = static_cast<std::uint64_t>(h->width) * static_cast<std::uint64_t>(h->height);
  const std::uint64_t stored = b.size() - h->pixels_at;
  const std::uint64_t bpp = static_cast<std::uint64_t>(h->bpp);
  // The run-length figure is a lower bound: 300 pixels of 3 bytes need at least 3 packets of 4
  // bytes, so 12 bytes. A file that passes can still run out, which is why decode_pixels checks
  // each packet.
  if (h->rle ? (total + 127) / 128 * (1 + bpp) > stored : total * bpp > stored) {
    fail(h->rle ? "TGA run-length data ends early" : "TGA file is too short for its pixels");
  }
  return *h;
}

// 16-bit pixels: A RRRRR GGGGG BBBBB, little-endian.
inline void from_555(const std::uint8_t* in, std::uint8_t* out, bool alpha) {
  const unsigned v = le16(in);
  out[0] = scale_to_8((v >> 10) & 31, 5);
  out[1] = scale_to_8((v >> 5) & 31, 5);
  out[2] = scale_to_8(v & 31, 5);
  // One bit of alpha gives fully opaque or fully transparent. Without alpha the fourth byte stays
  // untouched, as palette entries and RGB pixels have room for three.
  if (alpha) out[3] = v & 0x8000 ? 255 : 0;
}

enum class Kind { Byte, Pair, RGB16, RGBA16, BGR, BGRA };

// The layout is a template argument, so the choice is made at compile time and not once per pixel.
template <Kind K>
inline void convert(const std::uint8_t* in, std::uint8_t* out) {
  if constexpr (K == Kind::Byte) {
    out[0] = in[0];
  } else if constexpr (K == Kind::Pair) {
    out[0] = in[0];
    out[1] = in[1];
  } else if constexpr (K == Kind::RGB16) {
    from_555(in, out, false);
  } else if constexpr (K == Kind::RGBA16) {
    from_555(in, out, true);
  } else if constexpr (K == Kind::BGR) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  } else {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[3];
  }
}

// Where decoded rows go: straight into the image in the file's own model.
class IntoImage {
 public:
  explicit IntoImage(Raster& image) : image_(image) {}
  int channels() const { return image_.channels(); }
  std::uint8_t* begin_row(int y) { return image_.row(y); }
  void end_row(int) {}

 private:
  Raster& image_;
};

// Or into one row in the file's model, made gray into the plane once it is
// full, so the colour image never exists.
class IntoGray {
 public:
  IntoGray(Raster& gray, Mode mode, const std::uint8_t* palette)
      : gray_(gray),
        to_gray_(mode, palette),
        channels_(channels_of(mode)),
        row_(static_cast<std::size_t>(gray.width()) * static_cast<std::size_t>(channels_)) {}
  int channels() const { return channels_; }
  std::uint8_t* begin_row(int) { return row_.data(); }
  void end_row(int y) { to_gray_.convert(row_.data(), gray_.row(y), gray_.width()); }

 private:
  Raster& gray_;
  engine::GrayRows to_gray_;
  int channels_;
  std::vector<std::uint8_t> row_;
};

// Where the n-th stored pixel goes, following the header's row order.
template <class Rows>
class Cursor {
 public:
  Cursor(Rows& rows, const Header& h) : rows_(rows), h_(h), ch_(rows.channels()) { start_row(); }
  std::uint8_t* at() { return row_ + (h_.right_to_left ? h_.width - 1 - x_ : x_) * ch_; }
  // False once the last pixel has been written.
  bool advance() {
    if (++x_ < h_.width) return true;
    x_ = 0;
    rows_.end_row(y_);
    if (++r_ == h_.height) return false;
    start_row();
    return true;
  }

 private:
  void start_row() {
    y_ = h_.top_down ? r_ : h_.height - 1 - r_;
    row_ = rows_.begin_row(y_);
  }
  Rows& rows_;
  const Header& h_;
  int ch_;
  int x_ = 0, r_ = 0, y_ = 0;
  std::uint8_t* row_ = nullptr;
};

template <Kind K, class Rows>
void decode_pixels(Bytes b, const Header& h, Rows& rows) {
  const std::size_t bpp = static_cast<std::size_t>(h.bpp);
  const std::uint64_t total = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
  const std::uint8_t* p = b.data() + h.pixels_at;
  if (!h.rle) {
    if (h.pixels_at + total * bpp > b.size()) fail("TGA file is too short for its pixels");
    const int ch = rows.channels();
    for (int r = 0; r < h.height; ++r) {
      const int y = h.top_down ? r : h.height - 1 - r;
      std::uint8_t* row = rows.begin_row(y);
      if (h.right_to_left) {
        for (int x = h.width - 1; x >= 0; --x, p += bpp) convert<K>(p, row + x * ch);
      } else {
        for (int x = 0; x < h.width; ++x, p += bpp) convert<K>(p, row + x * ch);
      }
      rows.end_row(y);
    }
    return;
  }
  Cursor<Rows> out(rows, h);
  const std::uint8_t* end = b.data() + b.size();
  std::uint64_t n = 0;
  // Packets may run across rows; the stream simply fills pixels in order.
  while (n < total) {
    if (p >= end) fail("TGA run-length data ends early");
    const unsigned packet = *p++;
    const std::uint64_t count = std::min<std::uint64_t>((packet & 0x7F) + 1, total - n);
    if (packet & 0x80) {
      if (static_cast<std::size_t>(end - p) < bpp) fail("TGA run-length data ends early");
      for (std::uint64_t k = 0; k < count; ++k) {
        convert<K>(p, out.at());
        out.advance();
      }
      p += bpp;
    } else {
      if (static_cast<std::uint64_t>(end - p) < count * bpp) fail("TGA run-length data ends early");
      for (std::uint64_t k = 0; k < count; ++k, p += bpp) {
        convert<K>(p, out.at());
        out.advance();
      }
    }
    n += count;
  }
}

template <class Rows>
void decode_stored(Bytes b, const Header& h, Rows& rows) {
  switch (h.bpp) {
    case 1: decode_pixels<Kind::Byte>(b, h, rows); break;
    case 2:
      if (h.mode == Mode::LA) decode_pixels<Kind::Pair>(b, h, rows);
      else if (h.mode == Mode::RGBA) decode_pixels<Kind::RGBA16>(b, h, rows);
      else decode_pixels<Kind::RGB16>(b, h, rows);
      break;
    case 3: decode_pixels<Kind::BGR>(b, h, rows); break;
    default: decode_pixels<Kind::BGRA>(b, h, rows); break;
  }
}

// The colour map into a 256-entry RGB palette; entries it leaves out stay as they are.
void read_map(Bytes b, const Header& h, std::span<std::uint8_t, 768> pal) {
  const int entry = (h.map_bits + 7) / 8;
  for (int i = 0; i < h.map_length; ++i) {
    const std::uint8_t* e = &b[h.map_at + static_cast<std::uint64_t>(i) * entry];
    std::uint8_t* rgb = &pal[3 * static_cast<std::size_t>(h.map_first + i)];
    if (entry == 2) from_555(e, rgb, false);
    else convert<Kind::BGR>(e, rgb);  // a fourth byte (alpha) is dropped
  }
}

bool is_tga(Bytes b) { return parse(b).has_value(); }

ImageInfo probe_tga(Bytes b) {
  const Header h = parse_or_fail(b);
  return {Format::TGA, h.mode, {h.width, h.height}};
}

Raster decode_tga(Bytes b) {
  const Header h = parse_or_fail(b);
  Raster image(h.mode, h.width, h.height);
  if (h.mode == Mode::P) read_map(b, h, image.palette());
  IntoImage rows(image);
  decode_stored(b, h, rows);
  return image;
}

// A gray file's plane is the image itself; any other is made gray a row at a time.
Raster decode_tga_gray(Bytes b) {
  const Header h = parse_or_fail(b);
  if (h.mode == Mode::L) return decode_tga(b);
  std::array<std::uint8_t, 768> palette{};  // unused entries are black, as in a decoded image
  if (h.mode == Mode::P) read_map(b, h, palette);
  Raster gray(Mode::L, h.width, h.height);
  IntoGray rows(gray, h.mode, palette.data());
  decode_stored(b, h, rows);
  return gray;
}

// Uncompressed truecolor, bottom-up: BGR or, with alpha, BGRA.
template <int CHANNELS>
std::vector<std::uint8_t> encode_truecolor(const Raster& image) {
  const int width = image.width();
  const int height = image.height();
  // The header has 16 bits for each dimension.
  if (width > 0xFFFF || height > 0xFFFF) fail("image is too large for a TGA file");
  static constexpr char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";  // no extension area
  const std::size_t pixels = image.byte_size();
  // The vector starts zeroed, so header fields not set below stay 0: no ID field and no colour
  // map. sizeof counts the literal's closing zero byte, which belongs to the 26 bytes written.
  std::vector<std::uint8_t> out(18 + pixels + sizeof footer);
  std::uint8_t* p = out.data();
  p[2] = 2;  // uncompressed truecolor
  put_le16(p + 12, static_cast<std::uint32_t>(width));
  put_le16(p + 14, static_cast<std::uint32_t>(height));
  p[16] = 8 * CHANNELS;
  // The alpha bits; the origin is bottom-left, the layout every reader handles.
  p[17] = CHANNELS == 4 ? 8 : 0;
  for (int r = 0; r < height; ++r) {
    // Undoes the row order of the raster: the file's first row is the image's bottom one.
    const std::uint8_t* src = image.row(height - 1 - r);
    std::uint8_t* dst = p + 18 + image.row_bytes() * static_cast<std::size_t>(r);
    for (int x = 0; x < width; ++x, src += CHANNELS, dst += CHANNELS) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if constexpr (CHANNELS == 4) dst[3] = src[3];
    }
  }
  std::memcpy(p + 18 + pixels, footer, sizeof footer);
  return out;
}

// Uncompressed gray (image type 3), bottom-up.
std::vector<std::uint8_t> encode_tga_gray(const Raster& image) {
  if (image.mode() != Mode::L) fail("this encoder takes gray images");
  const int width = image.width();
  const int height = image.height();
  if (width > 0xFFFF || height > 0xFFFF) fail("image is too large for a TGA file");
  static constexpr char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
  const std::size_t pixels = image.byte_size();
  std::vector<std::uint8_t> out(18 + pixels + sizeof footer);
  std::uint8_t* p = out.data();
  p[2] = 3;
  put_le16(p + 12, static_cast<std::uint32_t>(width));
  put_le16(p + 14, static_cast<std::uint32_t>(height));
  p[16] = 8;
  for (int r = 0; r < height; ++r) {
    std::memcpy(p + 18 + image.row_bytes() * static_cast<std::size_t>(r), image.row(height - 1 - r), image.row_bytes());
  }
  std::memcpy(p + 18 + pixels, footer, sizeof footer);
  return out;
}

std::vector<std::uint8_t> encode_tga(const Raster& image) {
  return image.mode() == Mode::RGBA ? encode_truecolor<4>(image) : encode_truecolor<3>(image);
}

}  // namespace

const FormatCodec TGA_CODEC = {.sniff = is_tga,
                               .probe = probe_tga,
                               .decode = without_rows<decode_tga>,
                               .decode_gray = decode_tga_gray,
                               .encode = encode_tga,
                               .encode_rgba = encode_tga,
                               .encode_gray = encode_tga_gray};

}  // namespace varnello::image::detail
