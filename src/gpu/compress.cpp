#include "gpu/compress.h"

#include <optional>

#include "engine/parallel.h"
#include "gpu/astc.h"
#include "gpu/block.h"
#include "gpu/mip_chain.h"

namespace varnello::gpu {

namespace {

// ASTC blocks are 16 bytes whatever their size.
int block_size_of(GpuFormat f) { return f == GpuFormat::BC1 || f == GpuFormat::BC4 ? 8 : 16; }

Block gather(const MapView& m, int bx, int by) {
  Block b;
  for (int j = 0; j < 4; ++j) {
    const int y = std::min(by * 4 + j, m.size.height - 1);
    for (int i = 0; i < 4; ++i) {
      const int x = std::min(bx * 4 + i, m.size.width - 1);
      Pixel& p = b[static_cast<std::size_t>(j * 4 + i)];
      p[3] = 255;
      for (int c = 0; c < m.channels && c < 4; ++c) {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(m.size.width) + static_cast<std::size_t>(x)) *
                                   static_cast<std::size_t>(m.channels) + static_cast<std::size_t>(c);
        p[static_cast<std::size_t>(c)] = m.bytes ? m.bytes[at] : engine::to_8bit(m.wide[at]);
      }
    }
  }
  return b;
}

}  // namespace

std::uint64_t level_bytes(Size size, GpuFormat format) {
  const GpuFormatRow& r = gpu_row(format);
  const std::uint64_t bw = static_cast<std::uint64_t>((size.width + r.block_width - 1) / r.block_width);
  const std::uint64_t bh = static_cast<std::uint64_t>((size.height + r.block_height - 1) / r.block_height);
  return bw * bh * static_cast<std::uint64_t>(block_size_of(format));
}

std::vector<std::uint8_t> compress_level(const MapView& m, GpuFormat format) {
  if (is_astc(format)) return compress_astc(m, format);
  const int bw = (m.size.width + 3) / 4, bh = (m.size.height + 3) / 4;
  const auto size = static_cast<std::size_t>(block_size_of(format));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh) * size);
  const bool opaque = m.channels < 4;
  // A block costs some hundred times what merging a pixel does.
  const std::size_t cost = static_cast<std::size_t>(bw) * 16 * 100;
  engine::parallel_for(bh, cost, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    for (auto by = static_cast<int>(y0); by < y1; ++by) {
      for (int bx = 0; bx < bw; ++bx) {
        const Block b = gather(m, bx, by);
        std::uint8_t* dst = out.data() + (static_cast<std::size_t>(by) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(bx)) * size;
        switch (format) {
          case GpuFormat::BC1: encode_bc1(b, dst); break;
          case GpuFormat::BC3: encode_bc3(b, dst); break;
          case GpuFormat::BC4: encode_bc4_channel(b, 0, dst); break;
          case GpuFormat::BC5: encode_bc5(b, dst); break;
          case GpuFormat::BC7: encode_bc7(b, opaque, dst); break;
          default: break;
        }
      }
    }
  });
  return out;
}

void compress_chain(const MapView& map, const GpuSettings& settings, const LevelSink& take) {
  const GpuFormat format = settings.chosen();
  take(compress_level(map, format));
  if (!settings.mips) return;
  std::optional<engine::WideImage> level;
  for (MapView from = map; from.size.width > 1 || from.size.height > 1; from = MapView::of(*level)) {
    level = next_mip(from, settings.normal_xy);
    take(compress_level(MapView::of(*level), format));
  }
}

}  // namespace varnello::gpu
