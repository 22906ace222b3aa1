// The PNG reader on arbitrary bytes, with every chunk's CRC made right first
// so that damage reaches the image data. Properties: a decode is the same
// whatever fresh memory held (operator new fills it with 0x00, then 0xFF),
// the gray decode equals a conversion after the decode, and the thumbnail
// made from the rows equals one made afterwards.
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "engine/resample.h"
#include "fresh_memory.h"
#include "fuzz_common.h"
#include "image/codec.h"
#include "image/png.h"

namespace {

using namespace varnello;

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void fix_crcs(std::vector<std::uint8_t>& png) {
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[pos]);
    if (length > png.size() - pos - 12) break;
    const auto crc = static_cast<std::uint32_t>(crc32(0, &png[pos + 4], length + 4));
    for (int i = 0; i < 4; ++i) png[pos + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    pos += 12 + std::size_t{length};
  }
}

std::string outcome(const std::vector<std::uint8_t>& file, int way) {
  try {
    Raster image;
    std::string out;
    if (way == 1) {
      image = image::decode_gray(file);
    } else {
      engine::ThumbnailRows rows({150, 150});
      image = image::decode_image(file, &rows);
      if (way == 2) {
        const Raster a = rows.finish(image);
        const Raster b = engine::make_thumbnail(image, {150, 150});
        FUZZ_CHECK(a.byte_size() == b.byte_size() && std::memcmp(a.data(), b.data(), a.byte_size()) == 0);
      }
    }
    out.push_back(static_cast<char>(image.mode()));
    out += std::to_string(image.width()) + "x" + std::to_string(image.height()) + ":";
    out.append(reinterpret_cast<const char*>(image.data()), image.byte_size());
    if (image.mode() == Mode::P || image.mode() == Mode::PA) {
      out.append(reinterpret_cast<const char*>(image.palette().data()), 768);
    }
    return out;
  } catch (const image::ImageError& e) {
    return std::string("refused: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  if (!image::detail::PNG_CODEC.sniff(file)) return 0;
  fix_crcs(file);
  for (int way = 0; way < 3; ++way) {
    imgtest::fill_fresh_memory_with(0x00);
    const std::string zeros = outcome(file, way);
    imgtest::fill_fresh_memory_with(0xFF);
    const std::string ones = outcome(file, way);
    imgtest::fill_fresh_memory_with(std::nullopt);
    FUZZ_CHECK(zeros == ones);
    if (way == 1 && zeros.rfind("refused", 0) != 0) {
      // Gray straight from the decoder, as a conversion after it.
      try {
        const Raster expected = engine::to_gray(image::decode_image(file));
        const Raster gray = image::decode_gray(file);
        FUZZ_CHECK(gray.byte_size() == expected.byte_size() &&
                   std::memcmp(gray.data(), expected.data(), gray.byte_size()) == 0);
      } catch (const image::ImageError&) {
        FUZZ_CHECK(false);
      }
    }
  }
  return 0;
}
