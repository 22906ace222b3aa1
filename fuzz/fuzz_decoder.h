// One reader fed arbitrary bytes: it may refuse them only with ImageError,
// what it decodes must agree with what its probe reports, and decoding the
// same bytes with fresh memory filled 0x00 and then 0xFF gives the same
// raster or the same refusal (no pixel comes from memory never written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/convert.h"
#include "fresh_memory.h"
#include "fuzz_common.h"
#include "image/codec.h"
#include "image/detail.h"
#include "image/format_codec.h"

namespace varnello::fuzz {

// What one decode gave, kept small: a raster's model, size and a hash of
// its pixels and palette, so that a huge raster is not held twice.
struct Outcome {
  bool decoded = false;
  std::string refusal;
  Mode mode = Mode::L;
  Size size;
  std::uint64_t hash = 0;
};

inline std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n, std::uint64_t h = 14695981039346656037ull) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

template <class Decode, class Check>
Outcome decode_with_fresh_memory(image::Bytes bytes, Decode decode, unsigned char fill, Check check) {
  imgtest::fill_fresh_memory_with(fill);
  Outcome out;
  try {
    const Raster image = decode(bytes);
    imgtest::fill_fresh_memory_with(std::nullopt);
    check(image);
    out.decoded = true;
    out.mode = image.mode();
    out.size = image.size();
    out.hash = fnv1a(image.data(), image.byte_size());
    if (image.mode() == Mode::P || image.mode() == Mode::PA) out.hash = fnv1a(image.palette().data(), 768, out.hash);
  } catch (const image::ImageError& e) {
    out.refusal = e.what();
  }
  imgtest::fill_fresh_memory_with(std::nullopt);
  return out;
}

// A few bytes may rightly announce half a billion pixels (a BMP's RLE rows
// may end early). Decoded four times under coverage and sanitizers, such a
// unit takes most of a target's time, while its rows run the same code as a
// small image's. Past this many pixels only the probe is checked.
inline constexpr std::uint64_t FUZZ_MAX_DECODED_PIXELS = 8192ull * 8192ull;

inline bool announces_more_than_fuzz_decodes(const std::optional<image::ImageInfo>& info) {
  return info && static_cast<std::uint64_t>(info->size.width) * static_cast<std::uint64_t>(info->size.height) >
                     FUZZ_MAX_DECODED_PIXELS;
}

// Returns false when the bytes announce too large an image to decode here.
template <class Probe, class Decode>
bool check_decoder(const std::uint8_t* data, std::size_t size, Probe probe, Decode decode) {
  const image::Bytes bytes(data, size);
  std::optional<image::ImageInfo> info;
  try {
    info = probe(bytes);
  } catch (const image::ImageError&) {
  }
  if (announces_more_than_fuzz_decodes(info)) return false;
  auto check = [&](const Raster& image) {
    FUZZ_CHECK(!image.empty());
    FUZZ_CHECK(image.width() > 0 && image.height() > 0);
    FUZZ_CHECK(static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) <=
               image::MAX_IMAGE_PIXELS);
    // A decodable file has a readable header, and the two agree.
    FUZZ_CHECK(info.has_value());
    FUZZ_CHECK(info->mode == image.mode());
    FUZZ_CHECK(info->size == image.size());
  };
  const Outcome zeros = decode_with_fresh_memory(bytes, decode, 0x00, check);
  const Outcome ones = decode_with_fresh_memory(bytes, decode, 0xFF, check);
  FUZZ_CHECK(zeros.decoded == ones.decoded);
  FUZZ_CHECK(zeros.refusal == ones.refusal);
  FUZZ_CHECK(zeros.mode == ones.mode && zeros.size == ones.size);
  FUZZ_CHECK(zeros.hash == ones.hash);
  return true;
}

// check_decoder for a codec of the format table; a codec with a gray reader
// must also give what engine::to_gray makes of its decode, or the same refusal.
inline void check_codec(const std::uint8_t* data, std::size_t size, const image::FormatCodec& codec) {
  std::optional<Outcome> converted;  // the first decode's, made gray
  const bool decoded = check_decoder(data, size, codec.probe, [&](image::Bytes bytes) {
    if (!codec.decode_gray || converted) return codec.decode(bytes, nullptr);
    converted = Outcome{};
    try {
      Raster image = codec.decode(bytes, nullptr);
      const Raster gray = engine::to_gray(image);
      converted->decoded = true;
      converted->size = gray.size();
      converted->hash = fnv1a(gray.data(), gray.byte_size());
      return image;
    } catch (const image::ImageError& e) {
      converted->refusal = e.what();
      throw;
    }
  });
  if (!decoded || !codec.decode_gray) return;
  const Outcome gray = decode_with_fresh_memory(image::Bytes(data, size), codec.decode_gray, 0xA5,
                                                [](const Raster& g) { FUZZ_CHECK(g.mode() == Mode::L); });
  FUZZ_CHECK(gray.decoded == converted->decoded);
  FUZZ_CHECK(gray.refusal == converted->refusal);
  FUZZ_CHECK(gray.size == converted->size && gray.hash == converted->hash);
}

}  // namespace varnello::fuzz
