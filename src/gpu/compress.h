// One level of a map block-compressed: the blocks row by row, edge blocks
// padded with the last row and column. Blocks are encoded on all the
// engine's threads, each into its own place, so the bytes do not depend on
// how many there are.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/row_source.h"
#include "gpu/gpu_format.h"
#include "gpu/map_view.h"

namespace varnello::gpu {

// BC formats only (ASTC goes through astc.h).
std::vector<std::uint8_t> compress_level(const MapView& level, GpuFormat format);

// The same for a map made as its rows are asked for, band by band, each
// band encoded as soon as it is made; the rows also go to `whole` (of the
// map's model and size) when it is given, for the levels below. BC formats
// only.
std::vector<std::uint8_t> compress_level(const engine::RowSource& rows, GpuFormat format, Raster* whole);

// Bytes of one level in `format`.
std::uint64_t level_bytes(Size size, GpuFormat format);

// Every level of the map in `format`, the map's own first (one level, or
// the whole chain), handed to `take` as each is made: only the level being
// filtered from is held meanwhile.
using LevelSink = std::function<void(std::vector<std::uint8_t>&& level)>;
void compress_chain(const MapView& map, const GpuSettings& settings, const LevelSink& take);
// The levels below the map's own, when the settings ask for them.
void compress_below(const MapView& map, const GpuSettings& settings, const LevelSink& take);

}  // namespace varnello::gpu
