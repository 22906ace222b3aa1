#include "gpu/gpu_file.h"

#include <stdexcept>

#include "gpu/compress.h"
#include "gpu/mip_chain.h"

namespace varnello::gpu {

std::vector<std::uint8_t> gpu_file(const MapView& map, Container container, const GpuSettings& settings) {
  if (auto why = gpu_mismatch(settings, container)) throw std::invalid_argument(*why);
  Levels levels;
  levels.format = settings.chosen();
  levels.alpha = map.channels == 4 && settings.used_channels == 4;
  levels.sizes = settings.mips ? mip_sizes(map.size) : std::vector<Size>{map.size};
  levels.data = compress_chain(map, levels.format, settings.mips);
  return container == Container::DDS ? dds_file(levels) : ktx2_file(levels, settings.zstd);
}

std::uint64_t gpu_file_memory(Size size, int channels, const GpuSettings& settings) {
  std::uint64_t encoded = 0;
  for (Size s : settings.mips ? mip_sizes(size) : std::vector<Size>{size}) encoded += level_bytes(s, settings.chosen());
  const auto area = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
  // The levels, the file made of them (twice with zstd), the first
  // filtered level at 16 bits and the 8-bit copy ASTC's encoder takes.
  const std::uint64_t filtered = settings.mips ? area / 4 * static_cast<std::uint64_t>(channels) * 2 : 0;
  const std::uint64_t astc = is_astc(settings.chosen()) ? area * 4 : 0;
  return encoded * (settings.zstd ? 3 : 2) + filtered + astc;
}

}  // namespace varnello::gpu
