// The BMP reader on arbitrary bytes.
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello::image::detail;
  varnello::fuzz::check_decoder(data, size, probe_bmp, decode_bmp);
  return 0;
}
