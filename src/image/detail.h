// Helpers shared by the format readers and writers. Not part of the
// library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/row_sink.h"
#include "image/codec.h"

namespace varnello::image::detail {

using Bytes = std::span<const std::uint8_t>;

// Throws ImageError unless width x height is a usable, allowed image size.
// Called with the header's values before any pixel buffer exists.
void check_size(std::uint64_t width, std::uint64_t height, const char* format);

[[noreturn]] void fail(const std::string& what);
[[noreturn]] void unsupported(const std::string& what);

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void put_le16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Expands rows of packed 1-, 2- or 4-bit samples, stored in the raster's own
// buffer at `packed_stride` bytes per row, to one byte per sample, in place.
// Works from the end backwards so that no packed byte is overwritten before
// it is read. `lut` maps each sample value to the stored byte.
void unpack_in_place(Raster& image, int bits, std::size_t packed_stride, const std::uint8_t* lut);

// One packed row to bytes, through `lut`.
void unpack_row(const std::uint8_t* in, std::uint8_t* out, int count, int bits, const std::uint8_t* lut);

// Sample value scaled from `bits` bits to 8: 0 stays 0, the maximum is 255.
std::uint8_t scale_to_8(std::uint32_t value, int bits);

// A fresh buffer's page faults cost a decoder that runs on one core (an
// inflate, libjpeg) a fifth of its time: this maps the pages first, on all
// the workers. The contents are not touched, and where the kernel cannot do
// it the decoder takes the faults as before.
void map_pages(std::uint8_t* data, std::size_t size);

bool is_png(Bytes b);
ImageInfo probe_png(Bytes b);
// `sink`, when given, may receive the rows as they are decoded (not for
// every layout: it is told by start() when it will).
Raster decode_png(Bytes b, engine::RowSink* sink = nullptr);
// The same, free to overwrite `bytes` (a file read for this decode alone):
// the image data's pieces are joined where they lie rather than in a copy.
Raster decode_png_in_buffer(std::span<std::uint8_t> bytes, engine::RowSink* sink);
// Straight to "L", the values of engine::to_gray, without holding the
// image in its own model where the rows allow.
Raster decode_png_gray(Bytes b);
std::vector<std::uint8_t> encode_png(const Raster& image);

bool is_jpeg(Bytes b);
ImageInfo probe_jpeg(Bytes b);
Raster decode_jpeg(Bytes b);
// decode_jpeg made gray as engine::to_gray would, a row at a time as it is
// decoded, so a colour source is never held whole.
Raster decode_jpeg_gray(Bytes b);
std::vector<std::uint8_t> encode_jpeg(const Raster& image);

bool is_bmp(Bytes b);
ImageInfo probe_bmp(Bytes b);
Raster decode_bmp(Bytes b);
std::vector<std::uint8_t> encode_bmp(const Raster& image);

// TGA has no signature: this checks that the header is self-consistent.
bool is_tga(Bytes b);
ImageInfo probe_tga(Bytes b);
Raster decode_tga(Bytes b);
std::vector<std::uint8_t> encode_tga(const Raster& image);

}  // namespace varnello::image::detail
