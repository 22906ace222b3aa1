// A PNG encoder that compresses on all usable cores and still writes an ordinary
// PNG: one zlib stream at level 6, split over several IDAT chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/raster.h"

namespace varnello::image {

struct PngEncodeOptions {
  // Filtered bytes per independently compressed piece. The output depends
  // on this, never on the thread count.
  std::size_t piece_bytes = std::size_t{2} << 20;
  // 0: engine::worker_threads(); never more than that.
  int threads = 0;
};

// Rows are filtered with the per-row choice of the five PNG filters that
// gives the least sum of absolute differences; the filtered stream is cut
// into pieces deflated in parallel, each primed with the 32 KiB before it so
// matches reach across the cuts, and joined by sync flushes into one stream.
// Takes "L", "LA", "RGB" and "RGBA" images (8-bit samples).
std::vector<std::uint8_t> encode_png_parallel(const Raster& image, const PngEncodeOptions& options = {});

}  // namespace varnello::image
