// The JPEG reader (libjpeg beneath) on arbitrary bytes.
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello::image::detail;
  if (!is_jpeg({data, size})) return 0;
  varnello::fuzz::check_decoder(data, size, probe_jpeg, decode_jpeg);
  return 0;
}
