// A map's GPU-ready file, whole: the container's header and every level.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/row_source.h"
#include "gpu/gpu_format.h"
#include "gpu/map_view.h"

namespace varnello::gpu {

// Receives a file's pieces in order.
using PieceSink = std::function<void(std::span<const std::uint8_t>)>;

struct Levels {
  GpuFormat format;
  std::vector<Size> sizes;  // the map's own first
  std::vector<std::vector<std::uint8_t>> data;
  bool alpha = false;  // the map has a fourth channel
};

// The DDS header (and DX10 header) for levels of these sizes, the first
// `top_bytes` long; the levels follow it, largest first.
std::vector<std::uint8_t> dds_header(GpuFormat format, const std::vector<Size>& sizes, bool alpha, std::uint64_t top_bytes);
std::vector<std::uint8_t> dds_file(const Levels& levels);
// Throws std::runtime_error when zstd fails.
void ktx2_file(const Levels& levels, bool zstd, const PieceSink& put);

// Encodes the map as the settings ask and hands its file over piece by
// piece: a DDS file level by level as each is made, a KTX2 file (whose
// levels go smallest first) once all are. Throws std::invalid_argument
// when the container or format cannot hold the map.
void write_gpu_file(const MapView& map, Container container, const GpuSettings& settings, const PieceSink& put);
// The same for a map made as its rows are asked for: its first level is
// encoded band by band as the rows are made, and the map is held whole only
// when levels are filtered from it.
void write_gpu_file(const engine::RowSource& rows, Container container, const GpuSettings& settings, const PieceSink& put);
std::vector<std::uint8_t> gpu_file(const MapView& map, Container container, const GpuSettings& settings);

// Bytes write_gpu_file holds at its peak besides the map: the levels held,
// the filtered levels and what the encoders copy.
std::uint64_t gpu_file_memory(Size size, int channels, Container container, const GpuSettings& settings);

}  // namespace varnello::gpu
