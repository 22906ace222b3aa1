/*
 * Turns one map level into ASTC blocks by way of an encoder in a shared library that is opened at
 * run time. The library's four entry points are looked up once and kept for the process, while
 * each call creates an encoder of its own and frees it on return or throw. In between, the level
 * is widened to 8-bit RGBA, and the workers fill one shared output buffer. Encoder statuses other
 * than 0 become exceptions on the calling thread.
 */
#include "gpu/astc.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/parallel.h"
#include "gpu/astc_module.h"
#include "gpu/compress.h"
#include "platform/shared_library.h"

namespace varnello::gpu {

namespace {

struct AstcModule {
  VarnelloAstcBegin begin;
  VarnelloAstcCompress compress;
  VarnelloAstcEnd end;
  VarnelloAstcError error;
};

// Loaded by the first ASTC output; when it cannot be, each ASTC output
// fails with the loader's reason.
const AstcModule& astc_module() {
  // If the initialiser throws, the static stays unset and the next call tries again.
  static const AstcModule loaded = [] {
    constexpr const char* name = "varnello-astc.so";
    void* handle = platform::open_module(name);
    const auto symbol = [&](const char* function) { return platform::library_symbol(handle, name, function); };
    return AstcModule{reinterpret_cast<VarnelloAstcBegin>(symbol("varnello_astc_begin")),
                          reinterpret_cast<VarnelloAstcCompress>(symbol("varnello_astc_compress")),
                          reinterpret_cast<VarnelloAstcEnd>(symbol("varnello_astc_end")),
                          reinterpret_cast<VarnelloAstcError>(symbol("varnello_astc_error"))};
  }();
  return loaded;
}

}  // namespace

std::vector<std::uint8_t> compress_astc(const MapView& m, GpuFormat format) {
  const AstcModule& astc = astc_module();
  const GpuFormatRow& row = gpu_row(format);
  const auto fail = [&](int e) { throw std::runtime_error(std::string("ASTC encoder: ") + astc.error(e)); };
  // One count sizes the encoder, the error slots and the parallel run, so every thread index stays
  // below what the encoder was created for.
  const int threads = engine::worker_threads();
  VarnelloAstcEncoder* raw = nullptr;
  if (int e = astc.begin(static_cast<unsigned>(row.block_width), static_cast<unsigned>(row.block_height),
                         static_cast<unsigned>(threads), &raw)) {
    fail(e);
  }
  // Owned only once begin has succeeded, since a failed begin leaves raw null; the deleter is the
  // module's own end function.
  const std::unique_ptr<VarnelloAstcEncoder, VarnelloAstcEnd> encoder(raw, astc.end);

  // The encoder takes 8-bit RGBA; a map without alpha is opaque.
  const std::size_t pixels = static_cast<std::size_t>(m.size.width) * static_cast<std::size_t>(m.size.height);
  std::vector<std::uint8_t> rgba(pixels * 4, 255);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < m.channels; ++c) {
      // For three channels, pixel 2's green is read from sample 7 and written to byte 9; byte 11
      // keeps its 255.
      const std::size_t at = i * static_cast<std::size_t>(m.channels) + static_cast<std::size_t>(c);
      rgba[i * 4 + static_cast<std::size_t>(c)] = m.bytes ? m.bytes[at] : engine::to_8bit(m.wide[at]);
    }
  }
  std::vector<std::uint8_t> out(level_bytes(m.size, format));
  // Each worker writes its own slot, so no lock is needed, and a failure is thrown only after the
  // parallel call.
  std::vector<int> errors(static_cast<std::size_t>(threads), 0);
  // Each thread takes blocks from the encoder's own queue until none are left.
  engine::parallel_each(threads, threads, [&](std::ptrdiff_t t) {
    errors[static_cast<std::size_t>(t)] =
        astc.compress(encoder.get(), rgba.data(), static_cast<unsigned>(m.size.width), static_cast<unsigned>(m.size.height),
                      out.data(), out.size(), static_cast<unsigned>(t));
  });
  for (int e : errors) {
    if (e != 0) fail(e);
  }
  return out;
}

}  // namespace varnello::gpu
