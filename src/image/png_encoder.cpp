#include "image/png_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "engine/parallel.h"
#include "image/codec.h"
#include "image/png_row_filter.h"
#include "image/run_length_deflate.h"

namespace varnello::image {

namespace {

constexpr std::size_t WINDOW = 32768;  // deflate's reach back

void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// How many bytes of made rows are asked for at a time: few enough that they
// are still in cache when filtered right after.
constexpr std::size_t MADE_RUN_BYTES = std::size_t{128} << 10;

struct Filter {
  const PngRows& image;
  const PngFill* fill = nullptr;    // set when the rows are made on demand
  std::vector<std::uint8_t> zeros;  // the row above the first
  std::size_t stride() const { return image.row_bytes + 1; }
  const std::uint8_t* row(int y) const { return image.data + image.row_bytes * static_cast<std::size_t>(y); }

  // Rows [y0, y1) of the filtered stream into out.
  void rows(int y0, int y1, std::uint8_t* out) const {
    if (fill) return made_rows(y0, y1, out);
    const std::size_t n = image.row_bytes;
    for (int y = y0; y < y1; ++y, out += n + 1) {
      filter_png_row(row(y), y > 0 ? row(y - 1) : zeros.data(), n, image.bytes_per_pixel, out);
    }
  }

  // The rows are made a short run at a time, each run filtered at once;
  // the raw row above a run is kept at the front of the buffer, since its
  // filter choice needs it (the row above y0 is made for that too).
  void made_rows(int y0, int y1, std::uint8_t* out) const {
    const std::size_t n = image.row_bytes;
    const int run = static_cast<int>(std::clamp<std::size_t>(MADE_RUN_BYTES / n, 1, static_cast<std::size_t>(y1 - y0)));
    std::vector<std::uint8_t> band(n * static_cast<std::size_t>(run + 1));
    if (y0 > 0) (*fill)(y0 - 1, y0, band.data());
    else std::memset(band.data(), 0, n);
    for (int y = y0; y < y1; y += run) {
      const int m = std::min(run, y1 - y);
      (*fill)(y, y + m, band.data() + n);
      for (int i = 0; i < m; ++i, out += n + 1) {
        const std::uint8_t* cur = band.data() + n * static_cast<std::size_t>(i + 1);
        filter_png_row(cur, cur - n, n, image.bytes_per_pixel, out);
      }
      std::memcpy(band.data(), band.data() + n * static_cast<std::size_t>(m), n);
    }
  }
};

struct ZStream {
  z_stream zs{};
  explicit ZStream(const DeflateEffort& effort) {
    using S = DeflateEffort::Strategy;
    const int strategy = effort.strategy == S::Filtered  ? Z_FILTERED
                         : effort.strategy == S::Rle     ? Z_RLE
                         : effort.strategy == S::HuffmanOnly ? Z_HUFFMAN_ONLY
                                                         : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&zs, effort.level, Z_DEFLATED, -15, effort.mem_level, strategy) != Z_OK) {
      throw ImageError("PNG encoding failed: deflate could not be set up");
    }
    if (effort.chain > 0) deflateTune(&zs, effort.good, effort.lazy, effort.nice, effort.chain);
  }
  ~ZStream() { deflateEnd(&zs); }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
};

// One piece of the stream, framed as a whole IDAT chunk.
struct Piece {
  std::vector<std::uint8_t> chunk;
  std::uint32_t adler = 1;
  std::size_t input_bytes = 0;
};

void frame_chunk(std::vector<std::uint8_t>& chunk) {
  // chunk holds 8 reserved bytes, the type's place included, then the data.
  const std::size_t data_len = chunk.size() - 8;
  if (data_len > 0x7fffffffu) throw ImageError("PNG encoding failed: a row is too large for one chunk");
  put_be32(chunk.data(), static_cast<std::uint32_t>(data_len));
  std::memcpy(chunk.data() + 4, "IDAT", 4);
  const std::uint32_t crc = libdeflate_crc32(0, chunk.data() + 4, data_len + 4);
  chunk.resize(chunk.size() + 4);
  put_be32(chunk.data() + chunk.size() - 4, crc);
}

// zlib deflates a piece primed with the 32 KiB before it and ends it with a
// sync flush, so matches reach across the cuts.
std::size_t deflate_zlib(const DeflateEffort& effort, const std::uint8_t* in, std::size_t in_len, std::size_t dict_len,
                         bool last, std::vector<std::uint8_t>& out, std::size_t produced) {
  ZStream z(effort);
  if (dict_len > 0 && deflateSetDictionary(&z.zs, in - dict_len, static_cast<uInt>(dict_len)) != Z_OK) {
    throw ImageError("PNG encoding failed: deflate refused its dictionary");
  }
  out.resize(produced + deflateBound(&z.zs, in_len) + 64);
  z.zs.next_in = const_cast<std::uint8_t*>(in);
  z.zs.avail_in = 0;
  std::size_t fed = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    // avail_in is 32-bit: feed large pieces in slices.
    if (z.zs.avail_in == 0 && fed < in_len) {
      const std::size_t take = std::min<std::size_t>(in_len - fed, 1u << 30);
      z.zs.avail_in = static_cast<uInt>(take);
      fed += take;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    z.zs.next_out = out.data() + produced;
    z.zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
    const uInt before = z.zs.avail_out;
    const int r = deflate(&z.zs, fed < in_len ? Z_NO_FLUSH : flush);
    produced += before - z.zs.avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) throw ImageError("PNG encoding failed in deflate");
    // A flush is complete once it leaves output space unused.
    if (!last && fed == in_len && z.zs.avail_in == 0 && z.zs.avail_out > 0) break;
  }
  return produced;
}

// libdeflate compresses a whole buffer into a complete raw deflate stream.
// To continue the stream with the next piece, the final-block bit of its
// last block is cleared and an empty stored block brings it to a byte
// boundary, as a sync flush would. Where that bit lies is found by walking
// the blocks with zlib's inflate, which stops at each block's end.
void join_next_piece(std::vector<std::uint8_t>& out, std::size_t begin, std::size_t end) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw ImageError("PNG encoding failed: inflate could not be set up");
  struct Done {
    z_stream* zs;
    ~Done() { inflateEnd(zs); }
  } done{&zs};
  std::uint8_t sink[1 << 15];
  zs.next_in = out.data() + begin;
  zs.avail_in = static_cast<uInt>(end - begin);
  std::size_t header_byte = begin;  // where the current block's final-block bit is
  unsigned header_mask = 1;
  int unused = 0;  // bits left in the last byte at the end of the final block
  for (;;) {
    zs.next_out = sink;
    zs.avail_out = sizeof sink;
    const int r = inflate(&zs, Z_BLOCK);
    if (r != Z_OK) throw ImageError("PNG encoding failed: a compressed piece does not read back");
    if (!(zs.data_type & 128)) continue;
    // At a block's end: the final one's, or the next header follows the unused bits.
    unused = zs.data_type & 7;
    if (zs.data_type & 64) break;
    const auto at = static_cast<std::size_t>(zs.next_in - out.data());
    header_byte = unused != 0 ? at - 1 : at;
    header_mask = unused != 0 ? 0x100u >> unused : 1u;
  }
  if (zs.avail_in != 0) throw ImageError("PNG encoding failed: a compressed piece has bytes past its end");
  out[header_byte] = static_cast<std::uint8_t>(out[header_byte] & ~header_mask);
  // The bits past the final block are zero: they become the stored block's
  // header when there are three of them, else the header runs on.
  static constexpr std::uint8_t stored_short[] = {0, 0, 0xff, 0xff};
  static constexpr std::uint8_t stored_long[] = {0, 0, 0, 0xff, 0xff};
  if (unused >= 3) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(end), std::begin(stored_short), std::end(stored_short));
  } else if (unused > 0) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(end), std::begin(stored_long), std::end(stored_long));
  }
}

struct Compressor {
  libdeflate_compressor* c = nullptr;
  ~Compressor() { libdeflate_free_compressor(c); }
};

std::size_t deflate_libdeflate(const DeflateEffort& effort, const std::uint8_t* in, std::size_t in_len, bool last,
                               std::vector<std::uint8_t>& out, std::size_t produced) {
  const Compressor mine{libdeflate_alloc_compressor(effort.level)};
  if (!mine.c) throw ImageError("PNG encoding failed: deflate could not be set up");
  out.resize(produced + libdeflate_deflate_compress_bound(mine.c, in_len) + 8);
  const std::size_t n = libdeflate_deflate_compress(mine.c, in, in_len, out.data() + produced, out.size() - produced);
  if (n == 0) throw ImageError("PNG encoding failed in deflate");
  out.resize(produced + n);
  if (!last) join_next_piece(out, produced, produced + n);
  return out.size();
}

// libdeflate's matches win on smooth and repeating content; where they
// come to little, entropy coding with runs is smaller, and several times
// faster to make. libdeflate is first tried on the start of a piece
// (SAMPLE_SHARE of it): unless that is smaller than the runs' coding of the
// same bytes by more than LIBDEFLATE_MARGIN, the piece is coded with runs
// alone (on grain the two often come within a percent of each other, and
// libdeflate would take several times the CPU for it). Otherwise the whole
// piece goes to libdeflate, and to runs when their exact size, counted
// without writing, is smaller still.
constexpr std::size_t SAMPLE_SHARE = 8;
constexpr std::size_t SAMPLE_LEAST = std::size_t{64} << 10;
constexpr double LIBDEFLATE_MARGIN = 0.01;

std::size_t deflate_runs(const std::uint8_t* in, std::size_t in_len, std::size_t dict_len, bool last,
                         std::vector<std::uint8_t>& out, std::size_t produced) {
  out.resize(produced);
  return run_length_deflate(in, in_len, dict_len > 0, last, out);
}

std::size_t deflate_libdeflate_or_runs(const DeflateEffort& effort, const std::uint8_t* in, std::size_t in_len,
                                       std::size_t dict_len, bool last, std::vector<std::uint8_t>& out,
                                       std::size_t head) {
  const bool follows = dict_len > 0;
  const std::size_t sample = std::max(in_len / SAMPLE_SHARE, SAMPLE_LEAST);
  if (sample < in_len) {
    std::vector<std::uint8_t> trial;
    const std::size_t tried = deflate_libdeflate(effort, in, sample, true, trial, 0);
    const auto runs = static_cast<double>(run_length_deflate_size(in, sample, follows, true));
    if (static_cast<double>(tried) > (1 - LIBDEFLATE_MARGIN) * runs) {
      return deflate_runs(in, in_len, dict_len, last, out, head);
    }
  }
  // libdeflate's stream is joined to the next piece only once kept.
  const std::size_t runs = run_length_deflate_size(in, in_len, follows, last);
  const std::size_t produced = deflate_libdeflate(effort, in, in_len, true, out, head);
  if (runs < produced - head) return deflate_runs(in, in_len, dict_len, last, out, head);
  if (!last) join_next_piece(out, head, produced);
  return out.size();
}

Piece compress_piece(const Filter& filter, const DeflateEffort& effort, int y0, int y1, bool first, bool last) {
  using Library = DeflateEffort::Library;
  const std::size_t stride = filter.stride();
  // zlib is primed with the 32 KiB before the piece, and a run may go on
  // from the byte before it; they are refiltered here rather than shared,
  // so pieces need nothing from each other.
  const int dict_rows = first || effort.library == Library::Libdeflate ? 0
                        : effort.library == Library::Zlib ? std::min<int>(y0, static_cast<int>((WINDOW + stride - 1) / stride))
                                                          : 1;
  std::vector<std::uint8_t> input(static_cast<std::size_t>(y1 - y0 + dict_rows) * stride);
  filter.rows(y0 - dict_rows, y1, input.data());
  const std::size_t dict_total = static_cast<std::size_t>(dict_rows) * stride;
  const std::size_t dict_len = std::min(dict_total, WINDOW);
  const std::uint8_t* in = input.data() + dict_total;
  const std::size_t in_len = input.size() - dict_total;

  Piece piece;
  piece.input_bytes = in_len;
  piece.adler = libdeflate_adler32(1, in, in_len);

  std::vector<std::uint8_t>& out = piece.chunk;
  std::size_t head = 8;
  out.resize(head + 2);
  if (first) {
    out[head++] = 0x78;  // deflate, 32 KiB window
    out[head++] = 0x9c;  // default level; header check bits
  }
  const std::size_t produced =
      effort.library == Library::Zlib         ? deflate_zlib(effort, in, in_len, dict_len, last, out, head)
      : effort.library == Library::Libdeflate ? deflate_libdeflate(effort, in, in_len, last, out, head)
      : effort.library == Library::Runs       ? deflate_runs(in, in_len, dict_len, last, out, head)
                                              : deflate_libdeflate_or_runs(effort, in, in_len, dict_len, last, out, head);
  out.resize(produced);
  // The last piece is framed once the stream's checksum is known.
  if (!last) frame_chunk(out);
  return piece;
}

void append(std::vector<std::uint8_t>& png, const std::uint8_t* data, std::size_t len) {
  const std::size_t at = png.size();
  png.resize(at + len);
  std::memcpy(png.data() + at, data, len);
}

void append_chunk(std::vector<std::uint8_t>& png, const char* type, const std::uint8_t* data, std::size_t len) {
  std::vector<std::uint8_t> chunk(8 + len);
  put_be32(chunk.data(), static_cast<std::uint32_t>(len));
  std::memcpy(chunk.data() + 4, type, 4);
  if (len) std::memcpy(chunk.data() + 8, data, len);
  const std::uint32_t crc = libdeflate_crc32(0, chunk.data() + 4, len + 4);
  append(png, chunk.data(), chunk.size());
  std::uint8_t c[4];
  put_be32(c, crc);
  append(png, c, 4);
}

std::uint8_t color_type_of(Mode mode) {
  switch (mode) {
    case Mode::L: return 0;
    case Mode::RGB: return 2;
    case Mode::LA: return 4;
    case Mode::RGBA: return 6;
    default: throw std::invalid_argument("PNG encoder takes L, LA, RGB and RGBA images");
  }
}

}  // namespace

void encode_png_parallel(const Raster& image, const PngSink& sink, const PngEncodeOptions& options) {
  if (image.empty()) throw std::invalid_argument("PNG encoder: empty image");
  const PngRows rows{image.data(), image.width(), image.height(), image.row_bytes(),
                     static_cast<std::size_t>(image.channels()), 8, color_type_of(image.mode())};
  encode_png_parallel(rows, sink, options);
}

namespace {

void encode(const PngRows& image, const PngFill* fill, const PngSink& sink, const PngEncodeOptions& options) {
  const std::size_t bpp = image.bytes_per_pixel;
  const bool known_bpp = (bpp >= 1 && bpp <= 4) || bpp == 6 || bpp == 8;
  if ((!image.data && !(fill && *fill)) || image.width <= 0 || image.height <= 0 || !known_bpp ||
      image.row_bytes != static_cast<std::size_t>(image.width) * bpp) {
    throw std::invalid_argument("PNG encoder: inconsistent image layout");
  }
  const std::uint8_t color_type = image.color_type;
  Filter filter{image, fill, std::vector<std::uint8_t>(image.row_bytes, 0)};
  const std::size_t stride = filter.stride();
  const int height = image.height;
  const int rows_per_piece =
      static_cast<int>(std::clamp<std::size_t>(options.piece_bytes / stride, 1, static_cast<std::size_t>(height)));
  const int pieces = (height + rows_per_piece - 1) / rows_per_piece;

  std::vector<std::uint8_t> png;
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append(png, signature, 8);
  std::uint8_t ihdr[13];
  put_be32(ihdr, static_cast<std::uint32_t>(image.width));
  put_be32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = image.bit_depth;
  ihdr[9] = color_type;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  append_chunk(png, "IHDR", ihdr, sizeof ihdr);
  sink(png);

  // Finished pieces go to the sink in order as soon as all before them
  // have, so only the pieces in flight are held.
  std::vector<Piece> done(static_cast<std::size_t>(pieces));
  std::vector<bool> ready(static_cast<std::size_t>(pieces), false);
  std::size_t next = 0;
  std::uint32_t adler = 1;
  std::mutex lock;
  std::exception_ptr error;
  engine::parallel_each(pieces, options.threads, [&](std::ptrdiff_t item) {
    const auto p = static_cast<int>(item);
    {
      std::lock_guard<std::mutex> g(lock);
      if (error) return;
    }
    try {
      const int y0 = p * rows_per_piece;
      const int y1 = std::min(height, y0 + rows_per_piece);
      Piece piece = compress_piece(filter, options.effort, y0, y1, p == 0, p == pieces - 1);
      std::lock_guard<std::mutex> g(lock);
      done[static_cast<std::size_t>(p)] = std::move(piece);
      ready[static_cast<std::size_t>(p)] = true;
      while (next + 1 < done.size() && ready[next]) {
        Piece& d = done[next];
        sink(d.chunk);
        adler = static_cast<std::uint32_t>(adler32_combine(adler, d.adler, static_cast<z_off_t>(d.input_bytes)));
        d = Piece{};
        ++next;
      }
    } catch (...) {
      std::lock_guard<std::mutex> g(lock);
      if (!error) error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);

  // The checksum ends the last IDAT, as in any single-stream writer, so a
  // file cut short anywhere in its data is seen to be incomplete.
  Piece& tail = done.back();
  adler = static_cast<std::uint32_t>(adler32_combine(adler, tail.adler, static_cast<z_off_t>(tail.input_bytes)));
  std::uint8_t trailer[4];
  put_be32(trailer, adler);
  tail.chunk.insert(tail.chunk.end(), trailer, trailer + 4);
  frame_chunk(tail.chunk);
  append_chunk(tail.chunk, "IEND", nullptr, 0);
  sink(tail.chunk);
}

}  // namespace

void encode_png_parallel(const PngRows& image, const PngSink& sink, const PngEncodeOptions& options) {
  encode(image, nullptr, sink, options);
}

void encode_png_parallel(const PngRowSource& image, const PngSink& sink, const PngEncodeOptions& options) {
  PngRows layout = image.layout;
  layout.data = nullptr;
  encode(layout, &image.fill, sink, options);
}

void encode_png_parallel(const engine::RowSource& image, const PngSink& sink, const PngEncodeOptions& options) {
  // Rows already held are filtered in place.
  if (const Raster* held = image.held()) return encode_png_parallel(*held, sink, options);
  const Size size = image.size();
  if (size.width <= 0 || size.height <= 0) throw std::invalid_argument("PNG encoder: empty image");
  const auto channels = static_cast<std::size_t>(channels_of(image.mode()));
  const PngRowSource made{{nullptr, size.width, size.height, static_cast<std::size_t>(size.width) * channels, channels,
                           8, color_type_of(image.mode())},
                          [&image](int y0, int y1, std::uint8_t* out) { image.rows(y0, y1, out); }};
  encode_png_parallel(made, sink, options);
}

std::vector<std::uint8_t> encode_png_parallel(const Raster& image, const PngEncodeOptions& options) {
  std::vector<std::uint8_t> png;
  encode_png_parallel(
      image, [&png](std::span<const std::uint8_t> bytes) { png.insert(png.end(), bytes.begin(), bytes.end()); },
      options);
  return png;
}

std::vector<std::uint8_t> encode_png_parallel(const PngRows& image, const PngEncodeOptions& options) {
  std::vector<std::uint8_t> png;
  encode_png_parallel(
      image, [&png](std::span<const std::uint8_t> bytes) { png.insert(png.end(), bytes.begin(), bytes.end()); },
      options);
  return png;
}

}  // namespace varnello::image
