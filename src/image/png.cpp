// PNG decoding. Chunks and their CRCs are read here; the image data is
// inflated straight into the raster's own buffer (by libdeflate in one call,
// or for a large image by ISA-L a piece at a time) and the rows are
// unfiltered there in order, each while it is in cache.
// Where the file's samples are wider than the raster's (16 bits) or the
// caller wants gray, rows are inflated one at a time through zlib instead,
// so no copy of the whole image in the file's layout is ever held.
#include "image/png.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/convert.h"
#include "engine/parallel.h"
#include "image/detail.h"
#include "image/loaded_codecs.h"
#include "image/png_encoder.h"
#include "image/wide_png.h"

namespace varnello::image::detail {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

constexpr std::uint32_t chunk_type(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<unsigned char>(name[3]);
}

constexpr std::uint32_t IHDR = chunk_type("IHDR"), PLTE = chunk_type("PLTE"), IDAT = chunk_type("IDAT"),
                        IEND = chunk_type("IEND");

// Deflate's best ratio: two 1-bit codes for a 258-byte match.
constexpr std::uint64_t MAX_INFLATE_RATIO = 1032;

enum ColorType { GRAY = 0, RGB = 2, INDEXED = 3, GRAY_ALPHA = 4, RGBA = 6 };

struct Layout {
  Mode mode;
  int bits;      // sample bits as stored
  int samples;   // samples per pixel as stored
  bool scale;    // 2- and 4-bit gray is widened to 8-bit "L"
};

Layout layout_of(int color_type, int bits) {
  auto refuse = [&](const char* what) -> Layout {
    unsupported(std::string("PNG ") + what + " with " + std::to_string(bits) + "-bit samples is not supported");
  };
  auto invalid = [&]() -> Layout {
    fail("PNG header has an invalid bit depth " + std::to_string(bits) + " for colour type " + std::to_string(color_type));
  };
  switch (color_type) {
    case GRAY:
      if (bits == 1) return {Mode::Bilevel, 1, 1, false};
      if (bits == 2 || bits == 4) return {Mode::L, bits, 1, true};
      if (bits == 8) return {Mode::L, 8, 1, false};
      if (bits == 16) return refuse("grayscale");
      return invalid();
    case INDEXED:
      if (bits == 1 || bits == 2 || bits == 4 || bits == 8) return {Mode::P, bits, 1, false};
      return invalid();
    // Colour with 16-bit samples keeps each sample's high byte.
    case GRAY_ALPHA:
      if (bits == 8 || bits == 16) return {Mode::LA, bits, 2, false};
      return invalid();
    case RGB:
      if (bits == 8 || bits == 16) return {Mode::RGB, bits, 3, false};
      return invalid();
    case RGBA:
      if (bits == 8 || bits == 16) return {Mode::RGBA, bits, 4, false};
      return invalid();
    default:
      fail("PNG header has an invalid colour type " + std::to_string(color_type));
  }
}

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bits = 0;
  int color_type = 0;
  bool interlaced = false;
  Layout layout{};
  const std::uint8_t* palette = nullptr;  // PLTE data, 3 bytes an entry
  std::size_t palette_entries = 0;
  std::vector<Bytes> idat;
  std::size_t idat_size = 0;
};

void check_crc(const std::uint8_t* chunk, std::uint32_t length) {
  // The CRC covers the type and the data.
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, std::size_t{length} + 4);
  if (crc != be32(chunk + 8 + length)) {
    fail("PNG chunk " + std::string(reinterpret_cast<const char*>(chunk + 4), 4) + " has a bad CRC");
  }
}

// `any_model`: the samples' model is not judged (the 16-bit reader takes its own).
void read_header(Png& png, const std::uint8_t* d, bool any_model) {
  png.width = be32(d);
  png.height = be32(d + 4);
  png.bits = d[8];
  png.color_type = d[9];
  if (png.width == 0 || png.height == 0 || png.width > 0x7fffffffu || png.height > 0x7fffffffu) {
    fail("PNG header gives an invalid size (" + std::to_string(png.width) + " x " + std::to_string(png.height) + ")");
  }
  if (d[10] != 0) fail("PNG header has an unknown compression method");
  if (d[11] != 0) fail("PNG header has an unknown filter method");
  if (d[12] > 1) fail("PNG header has an unknown interlace method");
  png.interlaced = d[12] == 1;
  if (any_model) {
    const int samples = png.color_type == RGB ? 3 : png.color_type == RGBA ? 4 : png.color_type == GRAY_ALPHA ? 2 : 1;
    png.layout = {Mode::L, png.bits, samples, false};
  } else {
    png.layout = layout_of(png.color_type, png.bits);
  }
}

bool is_png(Bytes b) {
  static constexpr std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

// Reads the chunks up to IEND, or only the header. A file cut after some
// image data is left for the inflate to judge: it refuses a short stream.
Png parse(Bytes b, bool header_only, bool any_model = false) {
  if (!is_png(b)) fail("not a PNG file");
  Png png;
  std::size_t pos = 8;
  bool have_header = false;
  bool idat_ended = false;
  for (;;) {
    if (b.size() - pos < 12) {
      if (have_header && !header_only && !png.idat.empty()) break;
      fail("PNG file is cut short");
    }
    const std::uint8_t* chunk = b.data() + pos;
    const std::uint32_t length = be32(chunk);
    const std::uint32_t type = be32(chunk + 4);
    if (length > 0x7fffffffu) fail("PNG chunk length is invalid");
    if (b.size() - pos - 12 < length) {
      if (have_header && !header_only && !png.idat.empty()) break;
      fail("PNG file is cut short");
    }
    const std::uint8_t* data = chunk + 8;
    const bool critical = (chunk[4] & 0x20) == 0;
    if (critical) check_crc(chunk, length);
    pos += 12 + std::size_t{length};

    if (!have_header) {
      if (type != IHDR || length != 13) fail("PNG file does not start with its header");
      read_header(png, data, any_model);
      have_header = true;
      if (header_only) return png;
      continue;
    }
    if (type == IDAT) {
      if (idat_ended) fail("PNG image data is split by other chunks");
      png.idat.push_back({data, length});
      png.idat_size += length;
      continue;
    }
    if (!png.idat.empty()) idat_ended = true;
    if (type == IEND) break;
    if (type == PLTE) {
      if (!png.idat.empty()) fail("PNG palette comes after the image data");
      if (png.palette) fail("PNG file has more than one palette");
      if (length == 0 || length % 3 != 0 || length > 768) fail("PNG palette has an invalid length");
      // A gray image has no use for one.
      if (png.color_type == INDEXED || png.color_type == RGB || png.color_type == RGBA) {
        png.palette = data;
        png.palette_entries = length / 3;
      }
      continue;
    }
    if (type == IHDR) fail("PNG file has more than one header");
    if (critical) fail("PNG chunk " + std::string(reinterpret_cast<const char*>(chunk + 4), 4) + " is not known");
    // Ancillary chunks are not used.
  }
  if (png.idat.empty()) fail("PNG file has no image data");
  if (png.color_type == INDEXED && !png.palette) fail("PNG palette image has no palette");
  return png;
}

std::size_t stride_of(std::uint64_t width, const Layout& l) {
  return static_cast<std::size_t>((width * static_cast<std::uint64_t>(l.bits * l.samples) + 7) / 8);
}

// Bytes from one pixel to the next, as the filters count them.
int filter_step(const Layout& l) { return std::max(1, l.bits * l.samples / 8); }

// Adam7: start and step of each pass, in x and in y.
constexpr int PASS_X0[7] = {0, 4, 0, 2, 0, 1, 0}, PASS_DX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int PASS_Y0[7] = {0, 0, 4, 0, 2, 0, 1}, PASS_DY[7] = {8, 8, 8, 4, 4, 2, 2};

std::uint32_t pass_count(std::uint32_t size, int start, int step) {
  return size > static_cast<std::uint32_t>(start) ? (size - static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(step) - 1) / static_cast<std::uint32_t>(step) : 0;
}

std::uint64_t inflated_size(const Png& png) {
  if (!png.interlaced) return std::uint64_t{png.height} * (stride_of(png.width, png.layout) + 1);
  std::uint64_t total = 0;
  for (int p = 0; p < 7; ++p) {
    const std::uint32_t w = pass_count(png.width, PASS_X0[p], PASS_DX[p]);
    const std::uint32_t h = pass_count(png.height, PASS_Y0[p], PASS_DY[p]);
    if (w && h) total += std::uint64_t{h} * (stride_of(w, png.layout) + 1);
  }
  return total;
}

// Called before any pixel buffer exists.
void check_data_can_hold(const Png& png) {
  if (inflated_size(png) > png.idat_size * MAX_INFLATE_RATIO + 64) {
    fail("PNG image data (" + std::to_string(png.idat_size) + " bytes) is too short for a " + std::to_string(png.width) +
         " x " + std::to_string(png.height) + " image");
  }
}

// Without branches: on noisy rows the choice is unpredictable, and one
// byte's prediction waits on the byte before it.
inline std::uint8_t paeth(unsigned a, unsigned b, unsigned c) {
  const int pa = std::abs(static_cast<int>(b) - static_cast<int>(c));
  const int pb = std::abs(static_cast<int>(a) - static_cast<int>(c));
  const int pc = std::abs(static_cast<int>(a + b) - 2 * static_cast<int>(c));
  const unsigned bc = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// One filter type for one pixel width; the fixed step lets the compiler
// keep the samples of a pixel apart and run them side by side. `out` may be
// `in` itself or lie before it in the same buffer (a row moving down as it
// is unfiltered): each byte of `in` is read before anything is written over it.
template <int STEP>
void unfilter_row(int type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t n) {
  switch (type) {
    case 0:
      std::memmove(out, in, n);
      return;
    case 1:
      for (std::size_t i = 0; i < STEP && i < n; ++i) out[i] = in[i];
      for (std::size_t i = STEP; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + out[i - STEP]);
      return;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < STEP && i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + (prev[i] >> 1));
      for (std::size_t i = STEP; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + ((out[i - STEP] + prev[i]) >> 1));
      }
      return;
    case 4:
      for (std::size_t i = 0; i < STEP && i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      for (std::size_t i = STEP; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + paeth(out[i - STEP], prev[i], prev[i - STEP]));
      }
      return;
    default:
      fail("PNG row has an unknown filter type " + std::to_string(type));
  }
}

// Undoes the filter of one row of n bytes from `in` into `out`; `prev` is
// the row above, unfiltered, or zeros for a first row.
void unfilter(int type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t n, int step) {
  switch (step) {
    case 1: return unfilter_row<1>(type, in, out, prev, n);
    case 2: return unfilter_row<2>(type, in, out, prev, n);
    case 3: return unfilter_row<3>(type, in, out, prev, n);
    case 4: return unfilter_row<4>(type, in, out, prev, n);
    case 6: return unfilter_row<6>(type, in, out, prev, n);
    case 8: return unfilter_row<8>(type, in, out, prev, n);
    default: fail("PNG pixel width is invalid");
  }
}

// In place.
void unfilter(int type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int step) {
  unfilter(type, row, row, prev, n, step);
}

struct DeflateFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The stream a piece at a time, for rows decoded one by one.
class StreamInflater {
 public:
  explicit StreamInflater(const Png& png) : parts_(png.idat) {
    if (inflateInit(&z_) != Z_OK) throw std::bad_alloc();
  }
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;
  ~StreamInflater() { inflateEnd(&z_); }

  // Exactly n bytes, or an ImageError.
  void read(std::uint8_t* out, std::size_t n) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      if (ended_) fail("PNG image data is cut short");
      feed();
      const int e = inflate(&z_, Z_NO_FLUSH);
      if (e == Z_STREAM_END) ended_ = true;
      else if (e == Z_BUF_ERROR && z_.avail_in == 0 && next_ == parts_.size()) fail("PNG image data is cut short");
      else if (e != Z_OK && e != Z_BUF_ERROR) fail("PNG image data is corrupt");
    }
  }

  // After the last row. What follows the rows is not needed: more data is
  // left unread and a stream cut before its checksum is taken, as Pillow
  // and libpng take them; a checksum that is there must be right.
  void finish() {
    if (ended_) return;
    std::uint8_t extra;
    z_.next_out = &extra;
    z_.avail_out = 1;
    for (;;) {
      feed();
      const int e = inflate(&z_, Z_NO_FLUSH);
      if (e == Z_STREAM_END || z_.avail_out == 0) return;
      if (e == Z_BUF_ERROR && z_.avail_in == 0 && next_ == parts_.size()) return;
      if (e != Z_OK && e != Z_BUF_ERROR) fail("PNG image data is corrupt");
    }
  }
 private:
  void feed() {
    while (z_.avail_in == 0 && next_ < parts_.size()) {
      z_.next_in = const_cast<Bytef*>(parts_[next_].data());
      z_.avail_in = static_cast<uInt>(parts_[next_].size());
      ++next_;
    }
  }

  const std::vector<Bytes>& parts_;
  std::size_t next_ = 0;
  bool ended_ = false;
  z_stream z_{};
};

// The stream a piece at a time through ISA-L's inflate, for a large image
// whose rows are unfiltered, and used, while the rest is inflated.
class PieceInflater {
 public:
  explicit PieceInflater(const Png& png)
      : isal_(libisal()), parts_(png.idat), state_(std::make_unique<inflate_state>()) {
    isal_.isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;
  }

  // At least one byte and at most n, or an ImageError.
  std::size_t read_some(std::uint8_t* out, std::size_t n) {
    inflate_state& s = *state_;
    const auto asked = static_cast<std::uint32_t>(std::min<std::size_t>(n, std::uint32_t{1} << 30));
    for (;;) {
      if (s.block_state == ISAL_BLOCK_FINISH) fail("PNG image data is cut short");
      feed();
      const std::uint32_t had = s.avail_in;
      s.next_out = out;
      s.avail_out = asked;
      const int e = inflate(s);
      if (e < 0 || e == ISAL_NEED_DICT) fail("PNG image data is corrupt");
      if (s.avail_out < asked) return asked - s.avail_out;
      if (s.avail_in == 0 && next_ == parts_.size()) fail("PNG image data is cut short");
      if (s.avail_in == had && s.block_state != ISAL_BLOCK_FINISH) fail("PNG image data is corrupt");
    }
  }

  // After the last row, as StreamInflater::finish.
  void finish() {
    inflate_state& s = *state_;
    std::uint8_t extra;
    for (;;) {
      if (s.block_state == ISAL_BLOCK_FINISH) return;
      feed();
      if (s.avail_in == 0) return;
      const std::uint32_t had = s.avail_in;
      s.next_out = &extra;
      s.avail_out = 1;
      const int e = inflate(s);
      if (e < 0 || e == ISAL_NEED_DICT) fail("PNG image data is corrupt");
      if (s.avail_out == 0 || s.avail_in == had) return;
    }
  }

 private:
  void feed() {
    inflate_state& s = *state_;
    while (s.avail_in == 0 && next_ < parts_.size()) {
      s.next_in = const_cast<std::uint8_t*>(parts_[next_].data());
      s.avail_in = static_cast<std::uint32_t>(parts_[next_].size());
      ++next_;
    }
  }

  // ISA-L's wide-vector code returns with the vector registers' upper
  // halves in use, and every SSE instruction after it then waits on them:
  // the thread's own code ran three times slower until they were cleared.
  int inflate(inflate_state& s) const {
    const int e = isal_.isal_inflate(&s);
#if defined(__x86_64__)
    if (HAS_AVX) {
      asm volatile("vzeroupper" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
#endif
    return e;
  }
#if defined(__x86_64__)
  static inline const bool HAS_AVX = __builtin_cpu_supports("avx");
#endif

  const IsalLibrary& isal_;
  const std::vector<Bytes>& parts_;
  std::size_t next_ = 0;
  std::unique_ptr<inflate_state> state_;  // some 100 KiB: its own window and tables
};

// The rows' whole stream into `out`, `size` bytes.
void inflate_all(const Png& png, std::uint8_t* out, std::size_t size) {
  std::vector<std::uint8_t> joined;
  Bytes stream = png.idat.front();
  if (png.idat.size() > 1) {
    joined.reserve(png.idat_size);
    for (Bytes part : png.idat) joined.insert(joined.end(), part.begin(), part.end());
    stream = joined;
  }
  std::unique_ptr<libdeflate_decompressor, DeflateFree> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  if (libdeflate_zlib_decompress(d.get(), stream.data(), stream.size(), out, size, nullptr) == LIBDEFLATE_SUCCESS) {
    return;
  }
  // Not exactly the rows and a good checksum: zlib reads the rows alone and
  // judges what follows them as the row-by-row decode does.
  StreamInflater in(png);
  in.read(out, size);
  in.finish();
}

// What each packed sample value is stored as.
struct SampleTable {
  std::uint8_t lut[16];
};

std::uint8_t stored_value(const Layout& l, unsigned v) {
  if (l.mode == Mode::Bilevel) return v ? 255 : 0;
  if (l.scale) return scale_to_8(v & ((1u << l.bits) - 1), l.bits);
  return static_cast<std::uint8_t>(v);
}

SampleTable sample_table(const Layout& l) {
  SampleTable t;
  for (std::size_t v = 0; v < sizeof t.lut; ++v) t.lut[v] = stored_value(l, static_cast<unsigned>(v));
  return t;
}

// One unfiltered row of the file, `count` pixels, in the raster's layout.
void to_raster_row(const Layout& l, const std::uint8_t* in, std::uint8_t* out, int count, const std::uint8_t* lut) {
  const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(l.samples);
  if (l.bits == 8) std::memcpy(out, in, n);
  else if (l.bits == 16) for (std::size_t i = 0; i < n; ++i) out[i] = in[2 * i];
  else unpack_row(in, out, count, l.bits, lut);
}

void copy_palette(const Png& png, Raster& image) {
  auto pal = image.palette();
  std::memcpy(pal.data(), png.palette, png.palette_entries * 3);
}

// Rows inflated straight into the raster and unfiltered where they lie: the
// filtered data is one filter byte a row longer than the pixels, and each
// row moves down over bytes already used as it is unfiltered. A large
// image is inflated a piece at a time, each row unfiltered (and handed to
// the sink) as soon as the inflate is a window past it, for the inflate
// may still copy from the last 32 KiB it wrote; a small one is inflated in
// one call, which costs less than loading the piecewise inflate.
constexpr std::size_t INFLATE_WINDOW = std::size_t{1} << 15;
constexpr std::size_t INFLATE_PIECE = std::size_t{1} << 17;
constexpr std::size_t INFLATED_IN_PIECES_FROM = std::size_t{4} << 20;

void fill_in_place(const Png& png, Raster& image, engine::RowSink* sink) {
  const Layout& l = png.layout;
  const int height = static_cast<int>(png.height);
  const std::size_t stride = stride_of(png.width, l);
  const std::size_t total = (stride + 1) * static_cast<std::size_t>(height);
  std::uint8_t* base = image.data();
  map_pages(base, total);

  const bool rows_ready = l.bits == 8;
  if (sink && rows_ready) sink->start(l.mode, image.size());
  const std::vector<std::uint8_t> zeros(stride, 0);
  const int step = filter_step(l);
  int y = 0;
  const auto unfilter_within = [&](std::size_t inflated) {
    for (; y < height && (stride + 1) * (static_cast<std::size_t>(y) + 1) <= inflated; ++y) {
      std::uint8_t* src = base + (stride + 1) * static_cast<std::size_t>(y);
      std::uint8_t* dst = base + stride * static_cast<std::size_t>(y);
      unfilter(src[0], src + 1, dst, y ? dst - stride : zeros.data(), stride, step);
      if (sink && rows_ready) sink->row(y, dst);
    }
  };
  if (total < INFLATED_IN_PIECES_FROM) {
    inflate_all(png, base, total);
  } else {
    PieceInflater in(png);
    for (std::size_t inflated = 0; inflated < total;) {
      inflated += in.read_some(base + inflated, std::min(INFLATE_PIECE, total - inflated));
      unfilter_within(inflated > INFLATE_WINDOW ? inflated - INFLATE_WINDOW : 0);
    }
    in.finish();
  }
  unfilter_within(total);
  if (l.bits < 8) {
    const auto lut = sample_table(l);
    unpack_in_place(image, l.bits, stride, lut.lut);
  }
}

// The raster a file's rows are inflated into: a filter byte a row spare.
Raster raster_in_place(const Png& png) {
  return Raster(png.layout.mode, static_cast<int>(png.width), static_cast<int>(png.height), static_cast<std::size_t>(png.height));
}

// The files whose rows are final as they are unfiltered, in a model the
// packing reads as it is.
bool fills_as_read(const Png& png) {
  const Mode mode = png.layout.mode;
  return !png.interlaced && png.layout.bits == 8 && (mode == Mode::L || mode == Mode::RGB || mode == Mode::RGBA);
}

Raster decode_in_place(const Png& png, engine::RowSink* sink) {
  const Layout& l = png.layout;
  Raster image = raster_in_place(png);
  if (l.mode == Mode::P) copy_palette(png, image);
  fill_in_place(png, image, sink);
  return image;
}

// Rows inflated one at a time, each handed to `emit(y, row)` unfiltered.
template <typename Emit>
void decode_streamed(const Png& png, Emit emit) {
  const std::size_t stride = stride_of(png.width, png.layout);
  std::vector<std::uint8_t> rows(2 * (stride + 1), 0);
  std::uint8_t* cur = rows.data();
  std::uint8_t* prev = rows.data() + stride + 1;
  StreamInflater in(png);
  const int step = filter_step(png.layout);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    in.read(cur, stride + 1);
    unfilter(cur[0], cur + 1, prev + 1, stride, step);
    emit(static_cast<int>(y), cur + 1);
    std::swap(cur, prev);
  }
  in.finish();
}

// Inflates Adam7's passes whole and hands each pass row over in the
// raster's model: `place(y, x0, dx, pixels, count)`.
template <class Place>
void decode_passes(const Png& png, int channels, Place place) {
  const Layout& l = png.layout;
  const std::size_t size = static_cast<std::size_t>(inflated_size(png));
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  map_pages(data.get(), size);
  inflate_all(png, data.get(), size);

  const auto lut = sample_table(l);
  const int step = filter_step(l);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(png.width) * static_cast<std::size_t>(channels));
  std::vector<std::uint8_t> zeros(stride_of(png.width, l), 0);
  std::uint8_t* at = data.get();
  for (int p = 0; p < 7; ++p) {
    const std::uint32_t w = pass_count(png.width, PASS_X0[p], PASS_DX[p]);
    const std::uint32_t h = pass_count(png.height, PASS_Y0[p], PASS_DY[p]);
    if (!w || !h) continue;
    const std::size_t stride = stride_of(w, l);
    const std::uint8_t* prev = zeros.data();
    for (std::uint32_t r = 0; r < h; ++r) {
      std::uint8_t* row = at + 1;
      unfilter(at[0], row, prev, stride, step);
      to_raster_row(l, row, pixels.data(), static_cast<int>(w), lut.lut);
      place(PASS_Y0[p] + static_cast<int>(r) * PASS_DY[p], PASS_X0[p], PASS_DX[p], pixels.data(), w);
      prev = row;
      at += stride + 1;
    }
  }
}

Raster decode_interlaced(const Png& png) {
  const Layout& l = png.layout;
  Raster image(l.mode, static_cast<int>(png.width), static_cast<int>(png.height));
  if (l.mode == Mode::P) copy_palette(png, image);
  const auto channels = static_cast<std::size_t>(image.channels());
  decode_passes(png, image.channels(), [&](int y, int x0, int dx, const std::uint8_t* pixels, std::uint32_t count) {
    std::uint8_t* out = image.row(y);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t x = static_cast<std::size_t>(x0) + i * static_cast<std::size_t>(dx);
      std::memcpy(out + x * channels, pixels + i * channels, channels);
    }
  });
  return image;
}

// The same to gray: each pass row is made gray as it is placed, so the
// image in its own model is never held.
Raster decode_interlaced_gray(const Png& png, const engine::GrayRows& to_gray) {
  Raster gray(Mode::L, static_cast<int>(png.width), static_cast<int>(png.height));
  std::vector<std::uint8_t> values(png.width);
  decode_passes(png, channels_of(png.layout.mode), [&](int y, int x0, int dx, const std::uint8_t* pixels, std::uint32_t count) {
    to_gray.convert(pixels, values.data(), static_cast<int>(count));
    std::uint8_t* out = gray.row(y);
    for (std::uint32_t i = 0; i < count; ++i) out[static_cast<std::size_t>(x0) + i * static_cast<std::size_t>(dx)] = values[i];
  });
  return gray;
}

Png open_png(Bytes b) {
  Png png = parse(b, false);
  check_size(png.width, png.height, "PNG");
  check_data_can_hold(png);
  return png;
}

}  // namespace

Raster png_raster_to_fill(Bytes header) {
  if (!is_png(header)) return {};
  const Png png = parse(header, true);
  check_size(png.width, png.height, "PNG");
  return fills_as_read(png) ? raster_in_place(png) : Raster();
}

void fill_png(Bytes b, Raster& target, engine::RowSink& rows) {
  const Png png = open_png(b);
  const bool same = fills_as_read(png) && png.layout.mode == target.mode() &&
                    target.size() == Size{static_cast<int>(png.width), static_cast<int>(png.height)} &&
                    target.spare() >= png.height;
  if (!same) fail("the PNG file changed while it was read");
  fill_in_place(png, target, &rows);
}

void check_png_data(Bytes b) {
  const Png png = parse(b, false, true);
  check_size(png.width, png.height, "PNG");
  check_data_can_hold(png);
}

namespace {

Raster decode_parsed(const Png& png, engine::RowSink* sink) {
  if (png.interlaced) return decode_interlaced(png);
  if (png.layout.bits <= 8) return decode_in_place(png, sink);
  const Layout& l = png.layout;
  Raster image(l.mode, static_cast<int>(png.width), static_cast<int>(png.height));
  if (sink) sink->start(l.mode, image.size());
  decode_streamed(png, [&](int y, const std::uint8_t* row) {
    to_raster_row(l, row, image.row(y), image.width(), nullptr);
    if (sink) sink->row(y, image.row(y));
  });
  return image;
}

ImageInfo probe_png(Bytes b) {
  const Png png = parse(b, true);
  check_size(png.width, png.height, "PNG");
  ImageInfo info{Format::PNG, png.layout.mode, {static_cast<int>(png.width), static_cast<int>(png.height)}};
  // Adam7's passes are inflated whole before they are placed.
  if (png.interlaced) info.work_bytes = inflated_size(png);
  return info;
}

Raster decode_png(Bytes b, engine::RowSink* sink) { return decode_parsed(open_png(b), sink); }

Raster decode_png_in_buffer(std::span<std::uint8_t> bytes, engine::RowSink* sink) {
  Png png = open_png(bytes);
  if (png.idat.size() > 1) {
    // The pieces lie in order, each after the last: each moves down to
    // follow the one before. Everything was read and checked already, and
    // the palette comes before the first piece.
    std::uint8_t* const base = bytes.data();
    std::uint8_t* const first = base + (png.idat.front().data() - base);
    std::uint8_t* at = first;
    for (const Bytes part : png.idat) {
      std::memmove(at, base + (part.data() - base), part.size());
      at += part.size();
    }
    png.idat = {Bytes(first, png.idat_size)};
  }
  return decode_parsed(png, sink);
}

Raster decode_png_gray(Bytes b) {
  const Png png = open_png(b);
  const Layout& l = png.layout;
  if (l.mode == Mode::L && l.bits == 8 && !png.interlaced) return decode_parsed(png, nullptr);
  std::array<std::uint8_t, 768> palette{};
  if (png.palette) std::memcpy(palette.data(), png.palette, png.palette_entries * 3);
  const engine::GrayRows to_gray(l.mode, palette.data());
  if (png.interlaced) return decode_interlaced_gray(png, to_gray);
  Raster gray(Mode::L, static_cast<int>(png.width), static_cast<int>(png.height));
  const auto lut = sample_table(l);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(gray.width()) * static_cast<std::size_t>(channels_of(l.mode)));
  decode_streamed(png, [&](int y, const std::uint8_t* row) {
    const std::uint8_t* source = row;
    if (l.bits != 8) {
      to_raster_row(l, row, pixels.data(), gray.width(), lut.lut);
      source = pixels.data();
    }
    to_gray.convert(source, gray.row(y), gray.width());
  });
  return gray;
}

// Our own encoder, which compresses on every core.
std::vector<std::uint8_t> encode_png(const Raster& image) { return encode_png_parallel(image); }

void encode_png_to(const engine::RowSource& image, const PieceSink& put) { encode_png_parallel(image, put); }

}  // namespace

const FormatCodec PNG_CODEC = {.sniff = is_png,
                               .probe = probe_png,
                               .probe_reads_header_alone = true,
                               .decode = decode_png,
                               .decode_in_buffer = decode_png_in_buffer,
                               .decode_gray = decode_png_gray,
                               .encode = encode_png,
                               .encode_rgba = encode_png,
                               .encode_wide = encode_png16,
                               .encode_gray = encode_png,
                               .encode_to = encode_png_to,
                               .encode_wide_to = encode_png16_to};

}  // namespace varnello::image::detail
