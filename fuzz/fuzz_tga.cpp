// The TGA reader on arbitrary bytes. TGA has no signature, so the
// header check that stands in for one is fuzzed along with it.
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello::image::detail;
  const Bytes bytes(data, size);
  const bool claimed = is_tga(bytes);
  varnello::fuzz::check_decoder(data, size, probe_tga, decode_tga);
  // What the sniffer does not claim, the reader refuses.
  if (!claimed) {
    try {
      (void)decode_tga(bytes);
      FUZZ_CHECK(false);
    } catch (const varnello::image::ImageError&) {
    }
  }
  return 0;
}
