// The TIFF reader (libtiff beneath) on arbitrary bytes.
#include "fuzz_decoder.h"
#include "image/tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello::image::detail;
  if (!TIFF_CODEC.sniff({data, size})) return 0;
  varnello::fuzz::check_codec(data, size, TIFF_CODEC);
  return 0;
}
