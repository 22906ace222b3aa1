// OpenEXR through the OpenEXR module (openexr_module.h), loaded on the first
// EXR file a run reads.
#include "image/exr.h"

#include <string>

#include "image/detail.h"
#include "image/loaded_codecs.h"

namespace varnello::image {

namespace {

[[noreturn]] void failed(int status, const char* message) {
  if (status == VARNELLO_EXR_UNSUPPORTED) detail::unsupported(message);
  detail::fail(message);
}

bool is_exr(Bytes b) { return b.size() >= 4 && b[0] == 0x76 && b[1] == 0x2f && b[2] == 0x31 && b[3] == 0x01; }

WideInfo probe_exr(Bytes bytes) {
  const detail::OpenExrModule& exr = detail::openexr_module();
  VarnelloExrHeader header{};
  char message[512];
  if (const int status = exr.read_header(bytes.data(), bytes.size(), &header, message, sizeof message)) {
    failed(status, message);
  }
  if (header.width <= 0 || header.height <= 0) detail::fail("OpenEXR header gives an empty image");
  detail::check_size(static_cast<std::uint64_t>(header.width), static_cast<std::uint64_t>(header.height), "OpenEXR");
  // A band of up to 256 rows (a chunk of the largest kind) as float, beside
  // OpenEXR's own line buffers of as much again.
  const std::uint64_t band = static_cast<std::uint64_t>(header.width) * 256 * 4 * 2;
  return {{static_cast<int>(header.width), static_cast<int>(header.height)}, header.channels,
          band * static_cast<std::uint64_t>(header.channels)};
}

engine::WideImage decode_exr(Bytes bytes, const FloatScale& scale, std::uint64_t& clipped) {
  const WideInfo info = probe_exr(bytes);
  engine::WideImage out(info.size, info.channels);
  char message[512];
  if (const int status = detail::openexr_module().read_samples(bytes.data(), bytes.size(), out.samples.data(),
                                                                out.samples.size(), scale.lo, scale.hi, &clipped, message,
                                                                sizeof message)) {
    failed(status, message);
  }
  return out;
}

}  // namespace

const WideReader EXR_READER = {.sniff = is_exr, .probe = probe_exr, .decode = decode_exr};

}  // namespace varnello::image
