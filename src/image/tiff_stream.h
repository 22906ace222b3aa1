// libtiff reading from and writing to memory, for the TIFF readers and
// writers of both depths.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/loaded_codecs.h"

namespace varnello::image::detail {

// State behind one TIFF handle: the bytes and the first error libtiff reports.
struct TiffStream {
  const std::uint8_t* data = nullptr;        // reading
  std::vector<std::uint8_t>* out = nullptr;  // writing
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  std::string error;
  int errors = 0;  // every error libtiff reported, also the ones it recovered from
  char lost_tag[256] = {};  // a tag whose data lies beyond the end of the file

  static TiffStream reading(std::span<const std::uint8_t> bytes) {
    TiffStream s;
    s.data = bytes.data();
    s.size = bytes.size();
    return s;
  }
  static TiffStream writing(std::vector<std::uint8_t>& out) {
    TiffStream s;
    s.out = &out;
    return s;
  }
};

struct TiffClose {
  void operator()(TIFF* t) const { libtiff().TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

// Opens `s` in libtiff's `mode`; no single buffer of libtiff's may be
// larger than `max_buffer` bytes. Throws ImageError.
TiffPtr open_tiff(TiffStream& s, const char* mode, std::uint64_t max_buffer);

}  // namespace varnello::image::detail
