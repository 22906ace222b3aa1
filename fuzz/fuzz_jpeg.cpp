// The JPEG reader (libjpeg beneath) on arbitrary bytes.
#include "fuzz_decoder.h"
#include "image/jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello::image::detail;
  if (!JPEG_CODEC.sniff({data, size})) return 0;
  varnello::fuzz::check_codec(data, size, JPEG_CODEC);
  return 0;
}
