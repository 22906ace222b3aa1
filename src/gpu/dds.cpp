// DDS: the 124-byte header after "DDS ", for BC1 and BC3 their FourCC, for
// the others the DX10 header that names a DXGI format; UNORM throughout,
// since these maps are linear data.
#include "gpu/byte_writer.h"
#include "gpu/compress.h"
#include "gpu/gpu_file.h"

namespace varnello::gpu {

namespace {

constexpr std::uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PIXELFORMAT = 0x1000,
                        DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr std::uint32_t DXGI_BC4_UNORM = 80, DXGI_BC5_UNORM = 83, DXGI_BC7_UNORM = 98;
constexpr std::uint32_t D3D10_RESOURCE_DIMENSION_TEXTURE2D = 3;

}  // namespace

std::vector<std::uint8_t> dds_header(GpuFormat format, const std::vector<Size>& sizes, bool alpha, std::uint64_t top_bytes) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  const Size top = sizes.front();
  const bool chain = sizes.size() > 1;
  w.text("DDS ");
  w.u32(124);
  w.u32(DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE | (chain ? DDSD_MIPMAPCOUNT : 0));
  w.u32(static_cast<std::uint32_t>(top.height));
  w.u32(static_cast<std::uint32_t>(top.width));
  w.u32(static_cast<std::uint32_t>(top_bytes));
  w.u32(0);  // depth
  w.u32(static_cast<std::uint32_t>(sizes.size()));
  w.zeros(11 * 4);
  // The pixel format.
  w.u32(32);
  w.u32(DDPF_FOURCC);
  const bool legacy = format == GpuFormat::BC1 || format == GpuFormat::BC3;
  w.text(format == GpuFormat::BC1 ? "DXT1" : format == GpuFormat::BC3 ? "DXT5" : "DX10");
  w.zeros(5 * 4);  // bit count and masks
  w.u32(DDSCAPS_TEXTURE | (chain ? DDSCAPS_COMPLEX | DDSCAPS_MIPMAP : 0));
  w.zeros(4 * 4);  // caps2..4, reserved
  if (!legacy) {
    w.u32(format == GpuFormat::BC4 ? DXGI_BC4_UNORM : format == GpuFormat::BC5 ? DXGI_BC5_UNORM : DXGI_BC7_UNORM);
    w.u32(D3D10_RESOURCE_DIMENSION_TEXTURE2D);
    w.u32(0);  // misc flags
    w.u32(1);  // array size
    w.u32(alpha ? 1 : 3);  // alpha straight, or opaque
  }
  return out;
}

std::vector<std::uint8_t> dds_file(const Levels& levels) {
  std::vector<std::uint8_t> out = dds_header(levels.format, levels.sizes, levels.alpha, levels.data.front().size());
  for (const auto& level : levels.data) out.insert(out.end(), level.begin(), level.end());
  return out;
}

}  // namespace varnello::gpu
