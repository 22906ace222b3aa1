#include "gpu/gpu_file.h"

#include <stdexcept>

#include "engine/row_source.h"
#include "gpu/compress.h"
#include "gpu/mip_chain.h"

namespace varnello::gpu {

namespace {

Levels levels_of(Size size, int channels, const GpuSettings& settings) {
  Levels levels;
  levels.format = settings.chosen();
  levels.alpha = channels == 4 && settings.used_channels == 4;
  levels.sizes = settings.mips ? mip_sizes(size) : std::vector<Size>{size};
  return levels;
}

// The file from its first level, as `first` makes it, and the levels
// below it, as `below` hands them over.
template <class First, class Below>
void write_levels(Levels levels, Size size, Container container, bool zstd, First first, Below below, const PieceSink& put) {
  if (container == Container::DDS) {
    put(dds_header(levels.format, levels.sizes, levels.alpha, level_bytes(size, levels.format)));
    put(first());
    below([&](std::vector<std::uint8_t>&& level) { put(level); });
    return;
  }
  levels.data.push_back(first());
  below([&](std::vector<std::uint8_t>&& level) { levels.data.push_back(std::move(level)); });
  ktx2_file(levels, zstd, put);
}

}  // namespace

void write_gpu_file(const MapView& map, Container container, const GpuSettings& settings, const PieceSink& put) {
  if (auto why = gpu_mismatch(settings, container)) throw std::invalid_argument(*why);
  write_levels(
      levels_of(map.size, map.channels, settings), map.size, container, settings.zstd,
      [&] { return compress_level(map, settings.chosen()); },
      [&](const LevelSink& take) { compress_below(map, settings, take); }, put);
}

void write_gpu_file(const engine::RowSource& rows, Container container, const GpuSettings& settings, const PieceSink& put) {
  if (is_astc(settings.chosen())) {
    // ASTC's encoder takes the map whole.
    const Raster all = engine::all_rows(rows);
    return write_gpu_file(MapView::of(all), container, settings, put);
  }
  if (auto why = gpu_mismatch(settings, container)) throw std::invalid_argument(*why);
  const Size size = rows.size();
  // The map is held whole only for the levels filtered from it.
  Raster whole;
  if (settings.mips && (size.width > 1 || size.height > 1)) whole = Raster(rows.mode(), size.width, size.height);
  write_levels(
      levels_of(size, channels_of(rows.mode()), settings), size, container, settings.zstd,
      [&] { return compress_level(rows, settings.chosen(), whole.empty() ? nullptr : &whole); },
      [&](const LevelSink& take) {
        if (!whole.empty()) compress_below(MapView::of(whole), settings, take);
      },
      put);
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
