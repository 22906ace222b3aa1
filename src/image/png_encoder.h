// A PNG encoder that compresses on all usable cores and still writes an ordinary
// PNG: one zlib stream, split over several IDAT chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/raster.h"
#include "engine/row_source.h"

namespace varnello::image {

// How each piece is deflated. The default is the measured choice (README,
// "Deflate effort"): libdeflate's fastest level, whose matches keep smooth
// and tiled content small, or where coding with literals and runs alone is
// smaller (grain, upscaled or JPEG content, flat masks), that
// (image/run_length_deflate.h), whichever is smaller piece by piece. The
// choice depends on the piece's bytes alone, so the output still does not
// depend on the thread count. The other settings are there to measure
// against.
struct DeflateEffort {
  enum class Library { Zlib, Libdeflate, Runs, LibdeflateOrRuns };
  Library library = Library::LibdeflateOrRuns;
  // zlib's or libdeflate's level (LibdeflateOrRuns: libdeflate's).
  int level = 1;
  // zlib only: deflateInit2's strategy.
  enum class Strategy { Filtered, Default, Rle, HuffmanOnly };
  Strategy strategy = Strategy::Filtered;
  // zlib only, when chain > 0: deflateTune's good, lazy, nice and chain.
  int good = 8, lazy = 16, nice = 258, chain = 4;
  // zlib only: deflateInit2's memLevel (9: a hash table and blocks twice as
  // large).
  int mem_level = 9;
};

struct PngEncodeOptions {
  // Filtered bytes per independently compressed piece. The output depends
  // on this, never on the thread count.
  std::size_t piece_bytes = std::size_t{2} << 20;
  // 0: engine::worker_threads(); never more than that.
  int threads = 0;
  DeflateEffort effort{};
};

// Rows are filtered with the per-row choice of the five PNG filters that
// gives the least sum of absolute differences; the filtered stream is cut
// into pieces deflated in parallel, each primed with the 32 KiB before it so
// matches reach across the cuts (zlib; libdeflate cannot be primed, runs
// need only the byte before), and joined by sync flushes into one stream.
// Takes "L", "LA", "RGB" and "RGBA" images (8-bit samples).
std::vector<std::uint8_t> encode_png_parallel(const Raster& image, const PngEncodeOptions& options = {});

// The same file handed over as it is made: the sink gets consecutive parts,
// in order, one call at a time (from any thread). What the sink throws ends
// the encoding and comes out of this call.
using PngSink = std::function<void(std::span<const std::uint8_t>)>;
void encode_png_parallel(const Raster& image, const PngSink& sink, const PngEncodeOptions& options = {});

// Rows already in the file's sample layout (16-bit samples big-endian),
// for images a Raster does not hold.
struct PngRows {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t row_bytes = 0;        // width * bytes_per_pixel, no padding
  std::size_t bytes_per_pixel = 1;  // 1-4 at 8 bits; 2, 4, 6, 8 at 16 bits
  std::uint8_t bit_depth = 8;       // 8 or 16
  std::uint8_t color_type = 0;      // PNG's: 0 gray, 2 RGB, 4 gray+alpha, 6 RGBA
};
std::vector<std::uint8_t> encode_png_parallel(const PngRows& image, const PngEncodeOptions& options = {});
void encode_png_parallel(const PngRows& image, const PngSink& sink, const PngEncodeOptions& options = {});

// Rows made on demand rather than held: each piece's task has its rows
// made, a short run at a time, right before it filters them, so the whole
// image is never held. fill(y0, y1, out) writes rows [y0, y1) in the
// file's layout (layout.data is not read); it is called from several
// threads at once, for overlapping ranges too (a piece needs the rows
// before it), and must give a row the same bytes every time.
using PngFill = std::function<void(int y0, int y1, std::uint8_t* out)>;
struct PngRowSource {
  PngRows layout;
  PngFill fill;
};
void encode_png_parallel(const PngRowSource& image, const PngSink& sink, const PngEncodeOptions& options = {});

// An 8-bit image's rows ("L", "LA", "RGB", "RGBA"): read in place when the
// source holds them, else made as above.
void encode_png_parallel(const engine::RowSource& image, const PngSink& sink, const PngEncodeOptions& options = {});

}  // namespace varnello::image
