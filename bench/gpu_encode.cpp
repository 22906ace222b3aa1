// Times the block encoders on one map: gpu_encode MAP OUT_PREFIX [REPEATS] [FORMATS...]
// Each format's top level is encoded REPEATS times on the engine's threads
// (OMP_NUM_THREADS sets how many); the median and the megapixels a second
// are printed, and OUT_PREFIX_<format>.dds written for a reader to score.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/parallel.h"
#include "gpu/compress.h"
#include "gpu/gpu_file.h"
#include "image/wide.h"

using namespace varnello;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gpu_encode MAP OUT_PREFIX [REPEATS] [FORMATS...]\n");
    return 2;
  }
  const engine::Input input = image::load_input(argv[1]);
  const gpu::MapView map = std::holds_alternative<Raster>(input) ? gpu::MapView::of(std::get<Raster>(input))
                                                                 : gpu::MapView::of(std::get<engine::WideImage>(input));
  const int repeats = argc > 3 ? std::max(1, std::stoi(argv[3])) : 5;
  std::vector<std::string> names;
  for (int i = 4; i < argc; ++i) names.emplace_back(argv[i]);
  if (names.empty()) names = {"bc1", "bc3", "bc4", "bc5", "bc7"};
  std::printf("threads %d, %dx%d, %d channels\n", engine::worker_threads(), map.size.width, map.size.height, map.channels);
  for (const std::string& name : names) {
    const auto format = gpu::find_gpu_format(name);
    if (!format) {
      std::fprintf(stderr, "unknown format %s\n", name.c_str());
      return 2;
    }
    std::vector<double> seconds;
    std::vector<std::uint8_t> blocks;
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      blocks = gpu::compress_level(map, *format);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double mpx = static_cast<double>(map.size.width) * map.size.height / 1e6;
    std::printf("%-8s %8.4f s  %7.1f Mpx/s\n", name.c_str(), median, mpx / median);
    const gpu::Levels levels{*format, {map.size}, {std::move(blocks)}, map.channels == 4};
    const std::vector<std::uint8_t> file = gpu::dds_file(levels);
    std::ofstream(std::string(argv[2]) + "_" + name + ".dds", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  return 0;
}
