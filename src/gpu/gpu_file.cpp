#include "gpu/gpu_file.h"

#include <stdexcept>

#include "gpu/compress.h"
#include "gpu/mip_chain.h"

namespace varnello::gpu {

void write_gpu_file(const MapView& map, Container container, const GpuSettings& settings, const PieceSink& put) {
  if (auto why = gpu_mismatch(settings, container)) throw std::invalid_argument(*why);
  Levels levels;
  levels.format = settings.chosen();
  levels.alpha = map.channels == 4 && settings.used_channels == 4;
  levels.sizes = settings.mips ? mip_sizes(map.size) : std::vector<Size>{map.size};
  if (container == Container::DDS) {
    put(dds_header(levels.format, levels.sizes, levels.alpha, level_bytes(map.size, levels.format)));
    compress_chain(map, settings, [&](std::vector<std::uint8_t>&& level) { put(level); });
    return;
  }
  compress_chain(map, settings, [&](std::vector<std::uint8_t>&& level) { levels.data.push_back(std::move(level)); });
  ktx2_file(levels, settings.zstd, put);
}

std::vector<std::uint8_t> gpu_file(const MapView& map, Container container, const GpuSettings& settings) {
  std::vector<std::uint8_t> file;
  write_gpu_file(map, container, settings, [&](std::span<const std::uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); });
  return file;
}

std::uint64_t gpu_file_memory(Size size, int channels, Container container, const GpuSettings& settings) {
  const GpuFormat format = settings.chosen();
  std::uint64_t levels = 0;
  for (Size s : settings.mips ? mip_sizes(size) : std::vector<Size>{size}) levels += level_bytes(s, format);
  const auto area = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
  // DDS holds the level it writes, KTX2 every level (and with zstd their
  // compressed copies); the first two filtered levels at 16 bits while the
  // second is made; the 8-bit RGBA copy ASTC's encoder takes.
  const std::uint64_t held = container == Container::DDS ? level_bytes(size, format) : levels * (settings.zstd ? 2 : 1);
  const std::uint64_t filtered = settings.mips ? (area / 4 + area / 16) * static_cast<std::uint64_t>(channels) * 2 : 0;
  const std::uint64_t astc = is_astc(format) ? area * 4 : 0;
  return held + filtered + astc;
}

}  // namespace varnello::gpu
