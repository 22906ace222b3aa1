// JPEG encoding through the TurboJPEG API of libjpeg-turbo.
#include "image/jpeg_encoder.h"

#include <cstring>
#include <memory>
#include <string>

#include "image/detail.h"
#include "image/loaded_codecs.h"

namespace varnello::image::detail {

namespace {

struct HandleFree {
  void operator()(void* h) const { libturbojpeg().tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleFree>;

}  // namespace

std::vector<std::uint8_t> encode_jpeg(const Raster& image) {
  Handle h(libturbojpeg().tjInitCompress());
  if (!h) fail("JPEG encoder could not be created");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The accurate integer DCT, as libjpeg uses by default: the fast one
  // differs by up to tens of levels on grainy textures.
  const int rc = libturbojpeg().tjCompress2(h.get(), image.data(), image.width(), static_cast<int>(image.row_bytes()),
                             image.height(), TJPF_RGB, &out, &size, TJSAMP_420, 75, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, libturbojpeg().tjFree);
  if (rc != 0) fail(std::string("JPEG encoding failed: ") + libturbojpeg().tjGetErrorStr2(h.get()));
  return {owned.get(), owned.get() + size};
}

}  // namespace varnello::image::detail
