// Format sniffing, header probing and colour-model classification of every
// format, then the full decode, on arbitrary bytes.
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace image = varnello::image;
  varnello::fuzz::check_decoder(data, size, image::probe_image, [](auto bytes) { return image::decode_image(bytes); });
  return 0;
}
