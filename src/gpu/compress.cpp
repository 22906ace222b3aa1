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

// Block row `by` of a BC level, into `out`.
void encode_block_row(const MapView& m, GpuFormat format, int by, std::uint8_t* out) {
  const int bw = (m.size.width + 3) / 4;
  const auto size = static_cast<std::size_t>(block_size_of(format));
  const bool opaque = m.channels < 4;
  for (int bx = 0; bx < bw; ++bx, out += size) {
    const Block b = gather(m, bx, by);
    switch (format) {
      case GpuFormat::BC1: encode_bc1(b, out); break;
      case GpuFormat::BC3: encode_bc3(b, out); break;
      case GpuFormat::BC4: encode_bc4_channel(b, 0, out); break;
      case GpuFormat::BC5: encode_bc5(b, out); break;
      case GpuFormat::BC7: encode_bc7(b, opaque, out); break;
      default: break;
    }
  }
}

std::vector<std::uint8_t> compress_level(const MapView& m, GpuFormat format) {
  if (is_astc(format)) return compress_astc(m, format);
  const int bw = (m.size.width + 3) / 4, bh = (m.size.height + 3) / 4;
  const std::size_t row_bytes = static_cast<std::size_t>(bw) * static_cast<std::size_t>(block_size_of(format));
  std::vector<std::uint8_t> out(row_bytes * static_cast<std::size_t>(bh));
  // A block costs some hundred times what merging a pixel does.
  const std::size_t cost = static_cast<std::size_t>(bw) * 16 * 100;
  engine::parallel_for(bh, cost, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    for (auto by = static_cast<int>(y0); by < y1; ++by) encode_block_row(m, format, by, out.data() + row_bytes * static_cast<std::size_t>(by));
  });
  return out;
}

// Rows waited for at a time: a few hundred rows of blocks, enough to keep
// every core busy, and a short wait for the last.
constexpr int BAND_BLOCK_ROWS = 32;

std::vector<std::uint8_t> compress_level(const engine::RowSource& rows, GpuFormat format, Raster* whole) {
  const Size size = rows.size();
  const int channels = channels_of(rows.mode());
  const int bw = (size.width + 3) / 4, bh = (size.height + 3) / 4;
  const std::size_t row_bytes = static_cast<std::size_t>(bw) * static_cast<std::size_t>(block_size_of(format));
  std::vector<std::uint8_t> out(row_bytes * static_cast<std::size_t>(bh));
  const std::size_t pixel_row = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(channels);
  for (int first = 0; first < bh; first += BAND_BLOCK_ROWS) {
    const int count = std::min(BAND_BLOCK_ROWS, bh - first);
    // One thread waits for the band's rows; then every block row of it is
    // made and encoded on whichever worker is free.
    rows.wait_until(std::min(size.height, (first + count) * 4));
    engine::parallel_each(count, 0, [&](std::ptrdiff_t item) {
      const int by = first + static_cast<int>(item);
      const int y0 = by * 4, y1 = std::min(size.height, y0 + 4);
      std::vector<std::uint8_t> own;
      std::uint8_t* at = whole ? whole->row(y0) : nullptr;
      if (!at) {
        own.resize(pixel_row * static_cast<std::size_t>(y1 - y0));
        at = own.data();
      }
      rows.rows(y0, y1, at);
      // A last row of blocks that is not whole is padded with its own last row, as the map's.
      const MapView band{{size.width, y1 - y0}, channels, at, nullptr};
      encode_block_row(band, format, 0, out.data() + row_bytes * static_cast<std::size_t>(by));
    });
  }
  return out;
}

void compress_below(const MapView& map, const GpuSettings& settings, const LevelSink& take) {
  if (!settings.mips) return;
  const GpuFormat format = settings.chosen();
  std::optional<engine::WideImage> level;
  for (MapView from = map; from.size.width > 1 || from.size.height > 1; from = MapView::of(*level)) {
    level = next_mip(from, settings.normal_xy);
    take(compress_level(MapView::of(*level), format));
  }
}

void compress_chain(const MapView& map, const GpuSettings& settings, const LevelSink& take) {
  take(compress_level(map, settings.chosen()));
  compress_below(map, settings, take);
}

}  // namespace varnello::gpu
