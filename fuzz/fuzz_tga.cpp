// The TGA reader on arbitrary bytes. TGA has no signature, so the
// header check that stands in for one is fuzzed along with it.
#include "fuzz_decoder.h"
#include "image/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello::image::detail;
  const varnello::image::Bytes bytes(data, size);
  const bool claimed = TGA_CODEC.sniff(bytes);
  varnello::fuzz::check_codec(data, size, TGA_CODEC);
  // What the sniffer does not claim, the reader refuses.
  if (!claimed) {
    try {
      (void)TGA_CODEC.decode(bytes, nullptr);
      FUZZ_CHECK(false);
    } catch (const varnello::image::ImageError&) {
    }
  }
  return 0;
}
