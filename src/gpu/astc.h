// ASTC blocks through Arm's encoder (libastcenc), at its medium preset.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu_format.h"
#include "gpu/map_view.h"

namespace varnello::gpu {

std::vector<std::uint8_t> compress_astc(const MapView& level, GpuFormat format);

}  // namespace varnello::gpu
