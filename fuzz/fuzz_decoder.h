// One reader fed arbitrary bytes: it may refuse them only with ImageError,
// what it decodes must agree with what its probe reports, and decoding the
// same bytes with fresh memory filled 0x00 and then 0xFF gives the same
// raster or the same refusal (no pixel comes from memory never written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fresh_memory.h"
#include "fuzz_common.h"
#include "image/codec.h"
#include "image/detail.h"

namespace varnello::fuzz {

struct Outcome {
  std::optional<Raster> image;
  std::string refusal;
};

template <class Decode>
Outcome decode_with_fresh_memory(image::detail::Bytes bytes, Decode decode, unsigned char fill) {
  imgtest::fill_fresh_memory_with(fill);
  Outcome out;
  try {
    out.image = decode(bytes);
  } catch (const image::ImageError& e) {
    out.refusal = e.what();
  }
  imgtest::fill_fresh_memory_with(std::nullopt);
  return out;
}

template <class Probe, class Decode>
void check_decoder(const std::uint8_t* data, std::size_t size, Probe probe, Decode decode) {
  const image::detail::Bytes bytes(data, size);
  std::optional<image::ImageInfo> info;
  try {
    info = probe(bytes);
  } catch (const image::ImageError&) {
  }
  const Outcome zeros = decode_with_fresh_memory(bytes, decode, 0x00);
  const Outcome ones = decode_with_fresh_memory(bytes, decode, 0xFF);
  FUZZ_CHECK(zeros.image.has_value() == ones.image.has_value());
  if (!zeros.image) {
    FUZZ_CHECK(zeros.refusal == ones.refusal);
    return;
  }
  const Raster& image = *zeros.image;
  FUZZ_CHECK(!image.empty());
  FUZZ_CHECK(image.width() > 0 && image.height() > 0);
  FUZZ_CHECK(static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) <=
             image::MAX_IMAGE_PIXELS);
  // A decodable file has a readable header, and the two agree.
  FUZZ_CHECK(info.has_value());
  FUZZ_CHECK(info->mode == image.mode());
  FUZZ_CHECK(info->size == image.size());
  const Raster& again = *ones.image;
  FUZZ_CHECK(again.mode() == image.mode() && again.size() == image.size());
  FUZZ_CHECK(std::memcmp(image.data(), again.data(), image.byte_size()) == 0);
  if (image.mode() == Mode::P || image.mode() == Mode::PA) {
    FUZZ_CHECK(std::memcmp(image.palette().data(), again.palette().data(), 768) == 0);
  }
}

}  // namespace varnello::fuzz
