#include "gpu/astc.h"

#include <astcenc.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/parallel.h"
#include "gpu/compress.h"

namespace varnello::gpu {

std::vector<std::uint8_t> compress_astc(const MapView& m, GpuFormat format) {
  const GpuFormatRow& row = gpu_row(format);
  astcenc_config config{};
  const auto fail = [](astcenc_error e) { throw std::runtime_error(std::string("ASTC encoder: ") + astcenc_get_error_string(e)); };
  if (astcenc_error e = astcenc_config_init(ASTCENC_PRF_LDR, static_cast<unsigned>(row.block_width),
                                            static_cast<unsigned>(row.block_height), 1, ASTCENC_PRE_MEDIUM, 0, &config)) {
    fail(e);
  }
  const int threads = engine::worker_threads();
  astcenc_context* raw = nullptr;
  if (astcenc_error e = astcenc_context_alloc(&config, static_cast<unsigned>(threads), &raw)) fail(e);
  const std::unique_ptr<astcenc_context, void (*)(astcenc_context*)> context(raw, astcenc_context_free);

  // The encoder takes 8-bit RGBA; a map without alpha is opaque.
  const std::size_t pixels = static_cast<std::size_t>(m.size.width) * static_cast<std::size_t>(m.size.height);
  std::vector<std::uint8_t> rgba(pixels * 4, 255);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < m.channels; ++c) {
      const std::size_t at = i * static_cast<std::size_t>(m.channels) + static_cast<std::size_t>(c);
      rgba[i * 4 + static_cast<std::size_t>(c)] = m.bytes ? m.bytes[at] : engine::to_8bit(m.wide[at]);
    }
  }
  void* slices[1] = {rgba.data()};
  astcenc_image image{static_cast<unsigned>(m.size.width), static_cast<unsigned>(m.size.height), 1, ASTCENC_TYPE_U8, slices};
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  std::vector<std::uint8_t> out(level_bytes(m.size, format));
  std::vector<astcenc_error> errors(static_cast<std::size_t>(threads), ASTCENC_SUCCESS);
  // Each thread takes blocks from the encoder's own queue until none are left.
  engine::parallel_each(threads, threads, [&](std::ptrdiff_t t) {
    errors[static_cast<std::size_t>(t)] =
        astcenc_compress_image(context.get(), &image, &swizzle, out.data(), out.size(), static_cast<unsigned>(t));
  });
  for (astcenc_error e : errors) {
    if (e != ASTCENC_SUCCESS) fail(e);
  }
  return out;
}

}  // namespace varnello::gpu
