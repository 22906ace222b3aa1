// Our lossless writers against our readers: whatever RGB image is encoded
// as PNG (and BMP, TGA, TIFF) decodes to the same pixels.
#include <cstring>

#include "fuzz_common.h"
#include "image/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace image = varnello::image;
  if (size < 3) return 0;
  static constexpr image::Format formats[] = {image::Format::PNG, image::Format::BMP, image::Format::TGA,
                                              image::Format::TIFF};
  // Mostly PNG: it has the most code behind it.
  const image::Format format = data[0] < 160 ? image::Format::PNG : formats[data[0] % 4];
  const int width = 1 + data[1] % 97;
  const int height = 1 + data[2] % 61;
  data += 3;
  size -= 3;
  varnello::Raster rgb(varnello::Mode::RGB, width, height);
  std::uint8_t* out = rgb.data();
  for (std::size_t i = 0; i < rgb.byte_size(); ++i) out[i] = size ? data[i % size] : static_cast<std::uint8_t>(i);

  const std::vector<std::uint8_t> encoded = image::encode_image(rgb, format);
  const varnello::Raster back = image::decode_image(encoded);
  const image::ImageInfo info = image::probe_image(encoded);
  FUZZ_CHECK(info.format == format);
  FUZZ_CHECK(back.mode() == varnello::Mode::RGB);
  FUZZ_CHECK(back.size() == rgb.size());
  FUZZ_CHECK(std::memcmp(back.data(), rgb.data(), rgb.byte_size()) == 0);
  return 0;
}
