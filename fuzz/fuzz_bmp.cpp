// The BMP reader on arbitrary bytes.
#include "fuzz_decoder.h"
#include "image/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello::image::detail;
  varnello::fuzz::check_codec(data, size, BMP_CODEC);
  return 0;
}
