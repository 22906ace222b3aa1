// KTX2: the fixed header, the level index, a basic data format descriptor
// (linear transfer, BT.709 primaries: UNORM data), and the levels stored
// smallest first; with zstd each level is compressed on its own.
#include <zstd.h>

#include <stdexcept>

#include "gpu/byte_writer.h"
#include "gpu/gpu_file.h"
#include "platform/shared_library.h"

namespace varnello::gpu {

namespace {

constexpr std::uint8_t IDENTIFIER[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t SUPERCOMPRESSION_ZSTD = 2;
constexpr int ZSTD_LEVEL = 19;

#define VARNELLO_ZSTD_FUNCTIONS(X) X(ZSTD_compress) X(ZSTD_compressBound) X(ZSTD_getErrorName) X(ZSTD_isError)

// libzstd, opened by the first supercompressed file a run writes; when it
// cannot be, each such file fails with the loader's reason.
struct Zstd {
#define VARNELLO_POINTER_TO(name) decltype(&::name) name;
  VARNELLO_ZSTD_FUNCTIONS(VARNELLO_POINTER_TO)
#undef VARNELLO_POINTER_TO
};

const Zstd& libzstd() {
  static const Zstd loaded = [] {
    void* handle = platform::open_library(VARNELLO_ZSTD_SONAME);
    Zstd lib{};
#define VARNELLO_LOAD(name) \
  lib.name = reinterpret_cast<decltype(&::name)>(platform::library_symbol(handle, VARNELLO_ZSTD_SONAME, #name));
    VARNELLO_ZSTD_FUNCTIONS(VARNELLO_LOAD)
#undef VARNELLO_LOAD
    return lib;
  }();
  return loaded;
}

struct Described {
  std::uint32_t vk_format;
  std::uint8_t model;
  // Samples: (bit offset, channel id); each 64 bits long, or 128 for a
  // format with one 128-bit sample.
  int samples;
  std::uint8_t channels[2];
};

Described describe(GpuFormat f) {
  switch (f) {
    case GpuFormat::BC1: return {131, 128, 1, {0, 0}};      // VK_FORMAT_BC1_RGB_UNORM_BLOCK
    case GpuFormat::BC3: return {137, 130, 2, {15, 0}};     // alpha block, then colour
    case GpuFormat::BC4: return {139, 131, 1, {0, 0}};
    case GpuFormat::BC5: return {141, 132, 2, {0, 1}};      // red, then green
    case GpuFormat::BC7: return {145, 134, 1, {0, 0}};
    case GpuFormat::ASTC4x4: return {157, 162, 1, {0, 0}};
    case GpuFormat::ASTC6x6: return {165, 162, 1, {0, 0}};
    case GpuFormat::ASTC8x8: return {171, 162, 1, {0, 0}};
  }
  return {0, 0, 0, {0, 0}};
}

}  // namespace

void ktx2_file(const Levels& levels, bool zstd, const PieceSink& put) {
  const GpuFormatRow& row = gpu_row(levels.format);
  const Described d = describe(levels.format);
  const int block_bytes = levels.format == GpuFormat::BC1 || levels.format == GpuFormat::BC4 ? 8 : 16;
  const std::size_t count = levels.data.size();

  std::vector<std::vector<std::uint8_t>> packed;
  if (zstd) {
    const Zstd& z_lib = libzstd();
    for (const auto& level : levels.data) {
      std::vector<std::uint8_t> z(z_lib.ZSTD_compressBound(level.size()));
      const std::size_t n = z_lib.ZSTD_compress(z.data(), z.size(), level.data(), level.size(), ZSTD_LEVEL);
      if (z_lib.ZSTD_isError(n)) throw std::runtime_error(std::string("zstd: ") + z_lib.ZSTD_getErrorName(n));
      z.resize(n);
      packed.push_back(std::move(z));
    }
  }
  const auto& stored = zstd ? packed : levels.data;

  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  for (std::uint8_t b : IDENTIFIER) w.u8(b);
  w.u32(d.vk_format);
  w.u32(1);  // typeSize of block formats
  w.u32(static_cast<std::uint32_t>(levels.sizes.front().width));
  w.u32(static_cast<std::uint32_t>(levels.sizes.front().height));
  w.u32(0);  // depth
  w.u32(0);  // layers
  w.u32(1);  // faces
  w.u32(static_cast<std::uint32_t>(count));
  w.u32(zstd ? SUPERCOMPRESSION_ZSTD : 0);
  const std::size_t index_at = w.size();
  w.zeros(4 * 4 + 2 * 8);  // dfd, kvd offsets and lengths; no global data
  const std::size_t levels_at = w.size();
  w.zeros(count * 24);

  // The data format descriptor: its total size, then one basic block.
  const std::size_t dfd_at = w.size();
  const std::uint32_t block_size = 24 + 16 * static_cast<std::uint32_t>(d.samples);
  w.u32(4 + block_size);
  w.u32(0);  // Khronos vendor, basic descriptor type
  w.u16(2);  // version
  w.u16(block_size);
  w.u8(d.model);
  w.u8(1);  // BT.709 primaries
  w.u8(1);  // linear transfer: never sRGB
  w.u8(0);  // straight alpha
  w.u8(static_cast<std::uint32_t>(row.block_width - 1));
  w.u8(static_cast<std::uint32_t>(row.block_height - 1));
  w.u8(0);
  w.u8(0);
  w.u8(static_cast<std::uint32_t>(block_bytes));
  w.zeros(7);
  for (int s = 0; s < d.samples; ++s) {
    const int bits = d.samples == 1 ? block_bytes * 8 : 64;
    w.u16(static_cast<std::uint32_t>(s * 64));
    w.u8(static_cast<std::uint32_t>(bits - 1));
    w.u8(d.channels[s]);
    w.zeros(4);  // sample position
    w.u32(0);
    w.u32(0xFFFFFFFFu);
  }
  const std::size_t dfd_length = w.size() - dfd_at;
  w.patch32(index_at, static_cast<std::uint32_t>(dfd_at));
  w.patch32(index_at + 4, static_cast<std::uint32_t>(dfd_length));

  // Smallest level first, each aligned to its blocks unless compressed:
  // the index is filled in first, so the levels follow the header as they are.
  const std::size_t align = zstd ? 1 : static_cast<std::size_t>(block_bytes);
  std::vector<std::size_t> padding(count);
  std::uint64_t at = out.size();
  for (std::size_t i = count; i-- > 0;) {
    padding[i] = static_cast<std::size_t>((align - at % align) % align);
    at += padding[i];
    w.patch64(levels_at + i * 24, at);
    w.patch64(levels_at + i * 24 + 8, stored[i].size());
    w.patch64(levels_at + i * 24 + 16, levels.data[i].size());
    at += stored[i].size();
  }
  put(out);
  static constexpr std::uint8_t ZEROS[16] = {};
  for (std::size_t i = count; i-- > 0;) {
    put(std::span<const std::uint8_t>(ZEROS, padding[i]));
    put(stored[i]);
  }
}

}  // namespace varnello::gpu
