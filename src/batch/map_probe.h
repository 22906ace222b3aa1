// What a set will cost before any pixel is decoded: sizes from the headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/raster.h"

namespace varnello::batch {

struct MapInfo {
  Size size;
  int channels = 1;
  std::uint64_t file_bytes = 0;
};

// From the file's header (its first block, or the whole file for formats
// that keep the header elsewhere). Throws image::ImageError.
MapInfo probe_map(const std::filesystem::path& path);

// An upper bound of the bytes a set's pack holds at once: the largest file
// read in whole, every map decoded, turned to gray and brought to the
// output size where needed, and the packed image with its encoded form.
// Without a fixed size the output is taken as large as the largest input.
std::uint64_t estimate_pack_memory(const std::vector<MapInfo>& inputs, std::optional<Size> fixed_output,
                                   int output_channels, int bytes_per_sample);

}  // namespace varnello::batch
