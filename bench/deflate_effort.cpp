// Measures one deflate effort of the PNG encoder on one image: CPU seconds
// and output bytes, on one thread so the CPU time is the work itself.
//
//   deflate_effort IMAGE zlib LEVEL filtered|default|rle|huffman [GOOD LAZY NICE CHAIN [MEMLEVEL]]
//   deflate_effort IMAGE libdeflate LEVEL
//   deflate_effort IMAGE runs 1                    (literals and runs alone)
//   deflate_effort IMAGE libdeflate-or-runs LEVEL  (the encoder's own choice at level 1)
//
// Prints "seconds bytes". bench/run --deflate-table runs it over the
// contents and efforts behind the encoder's choice.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/codec.h"
#include "image/png_encoder.h"

namespace image = varnello::image;

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: deflate_effort IMAGE zlib|libdeflate|runs|libdeflate-or-runs LEVEL [filtered|default|rle|huffman [GOOD LAZY NICE CHAIN [MEMLEVEL]]]\n");
    return 2;
  }
  image::PngEncodeOptions options;
  options.threads = 1;
  image::DeflateEffort& e = options.effort;
  using L = image::DeflateEffort::Library;
  e.library = std::strcmp(argv[2], "libdeflate") == 0         ? L::Libdeflate
              : std::strcmp(argv[2], "runs") == 0              ? L::Runs
              : std::strcmp(argv[2], "libdeflate-or-runs") == 0 ? L::LibdeflateOrRuns
                                                               : L::Zlib;
  e.level = std::atoi(argv[3]);
  using S = image::DeflateEffort::Strategy;
  const std::string strategy = argc < 5 ? "filtered" : argv[4];
  e.strategy = strategy == "default" ? S::Default
               : strategy == "rle"   ? S::Rle
               : strategy == "huffman" ? S::HuffmanOnly
                                       : S::Filtered;
  // Only what is asked for: zlib's own tuning and hash size otherwise.
  if (e.library == L::Zlib || e.library == L::Libdeflate) {
    e.good = e.lazy = e.nice = e.chain = 0;
    e.mem_level = 8;
  }
  if (argc >= 9) {
    e.good = std::atoi(argv[5]);
    e.lazy = std::atoi(argv[6]);
    e.nice = std::atoi(argv[7]);
    e.chain = std::atoi(argv[8]);
  }
  if (argc >= 10) e.mem_level = std::atoi(argv[9]);
  try {
    const varnello::Raster pixels = image::load_image(argv[1]);
    const double start = cpu_seconds();
    const std::size_t bytes = image::encode_png_parallel(pixels, options).size();
    std::printf("%.3f %zu\n", cpu_seconds() - start, bytes);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "deflate_effort: %s\n", ex.what());
    return 1;
  }
  return 0;
}
