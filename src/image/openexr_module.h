// What the OpenEXR module offers the program: two plain functions, no C++
// types and no exceptions across the boundary, so the module can be built
// and loaded apart. OpenEXR and the five libraries it brings are mapped only
// by a run that reads an EXR file (exr.cpp loads the module on first use).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum VarnelloExrStatus {
  VARNELLO_EXR_OK = 0,
  VARNELLO_EXR_DAMAGED = 1,      // cannot be read as it stands
  VARNELLO_EXR_UNSUPPORTED = 2,  // reads, but its channels are not ones we take
};

// As the data window gives them: a damaged header's may be 0 or less.
struct VarnelloExrHeader {
  std::int64_t width;
  std::int64_t height;
  int channels;  // 1 to 4: R G B (A), Y (A), or one channel of any name
};

// The header of the file held in data[0..size). On failure, a message in
// message[0..message_size), ended by a zero byte.
int varnello_exr_read_header(const std::uint8_t* data, std::size_t size, VarnelloExrHeader* header, char* message,
                             std::size_t message_size);

// Its samples, interleaved as the header's channels, scaled to 16 bits
// (half and float ones from lo..hi, those outside added to *clipped):
// `count` must be width x height x channels.
int varnello_exr_read_samples(const std::uint8_t* data, std::size_t size, std::uint16_t* samples, std::size_t count,
                              double lo, double hi, std::uint64_t* clipped, char* message, std::size_t message_size);

// Their types, for the pointers the loader finds.
using VarnelloExrReadHeader = decltype(&varnello_exr_read_header);
using VarnelloExrReadSamples = decltype(&varnello_exr_read_samples);

}  // extern "C"
