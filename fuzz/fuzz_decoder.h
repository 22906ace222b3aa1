// One reader fed arbitrary bytes: it may refuse them only with ImageError,
// and what it decodes must agree with what its probe reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_common.h"
#include "image/codec.h"
#include "image/detail.h"

namespace varnello::fuzz {

template <class Probe, class Decode>
void check_decoder(const std::uint8_t* data, std::size_t size, Probe probe, Decode decode) {
  const image::detail::Bytes bytes(data, size);
  std::optional<image::ImageInfo> info;
  try {
    info = probe(bytes);
  } catch (const image::ImageError&) {
  }
  try {
    const Raster image = decode(bytes);
    FUZZ_CHECK(!image.empty());
    FUZZ_CHECK(image.width() > 0 && image.height() > 0);
    FUZZ_CHECK(static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) <=
               image::MAX_IMAGE_PIXELS);
    // A decodable file has a readable header, and the two agree.
    FUZZ_CHECK(info.has_value());
    FUZZ_CHECK(info->mode == image.mode());
    FUZZ_CHECK(info->size == image.size());
    // Every pixel byte is defined: reading them all lets the sanitizers see
    // one that is not, and keeps the loop from being optimised away.
    unsigned sum = 0;
    for (const std::uint8_t b : image.bytes()) sum += b;
    FUZZ_CHECK(sum <= 255u * image.byte_size());
  } catch (const image::ImageError&) {
  }
}

}  // namespace varnello::fuzz
