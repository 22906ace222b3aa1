// A map's GPU-ready file, whole: the container's header and every level.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu_format.h"
#include "gpu/map_view.h"

namespace varnello::gpu {

struct Levels {
  GpuFormat format;
  std::vector<Size> sizes;  // the map's own first
  std::vector<std::vector<std::uint8_t>> data;
  bool alpha = false;  // the map has a fourth channel
};

std::vector<std::uint8_t> dds_file(const Levels& levels);
// Throws std::runtime_error when zstd fails.
std::vector<std::uint8_t> ktx2_file(const Levels& levels, bool zstd);

// Encodes the map as the settings ask and wraps it. Throws
// std::invalid_argument when the container or format cannot hold the map.
std::vector<std::uint8_t> gpu_file(const MapView& map, Container container, const GpuSettings& settings);

// Bytes gpu_file holds at its peak besides the map: the encoded levels,
// the file and the largest filtered level.
std::uint64_t gpu_file_memory(Size size, int channels, const GpuSettings& settings);

}  // namespace varnello::gpu
