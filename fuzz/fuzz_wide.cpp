// The 16-bit PNG, 16-bit and float TIFF and OpenEXR readers on arbitrary
// bytes: they may refuse them only with ImageError, and what they decode
// agrees with what their probe reports.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_common.h"
#include "image/wide.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnello;
  const image::Bytes bytes(data, size);
  if (!image::is_wide(bytes)) return 0;
  std::optional<image::WideInfo> info;
  try {
    info = image::probe_wide(bytes);
  } catch (const image::ImageError&) {
  }
  try {
    const engine::WideImage img = image::decode_wide(bytes);
    FUZZ_CHECK(info.has_value());
    FUZZ_CHECK(img.size == info->size);
    FUZZ_CHECK(img.channels == info->channels);
    FUZZ_CHECK(img.channels >= 1 && img.channels <= 4);
    FUZZ_CHECK(img.samples.size() == engine::WideImage::count(img.size, img.channels));
  } catch (const image::ImageError&) {
  }
  return 0;
}
