// What a format's codec offers the format table (formats.h): how its files
// are recognised, read and written. Each codec defines one of these.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/row_sink.h"
#include "engine/row_source.h"
#include "engine/wide_image.h"
#include "image/codec.h"
#include "image/float_scale.h"

namespace varnello::image {

// Receives a file's pieces in order, as an encoder finishes them.
using PieceSink = std::function<void(std::span<const std::uint8_t>)>;

struct FormatCodec {
  bool (*sniff)(Bytes);
  ImageInfo (*probe)(Bytes);
  // The probe reads the header alone, so a file's first bytes will do.
  bool probe_reads_header_alone = false;
  Raster (*decode)(Bytes, engine::RowSink*);
  // Optional (nullptr); what is done without each is said beside it.
  Raster (*decode_in_buffer)(std::span<std::uint8_t>, engine::RowSink*) = nullptr;  // decode
  Raster (*decode_gray)(Bytes) = nullptr;  // decode, then engine::to_gray
  std::vector<std::uint8_t> (*encode)(const Raster&);  // "RGB"
  std::vector<std::uint8_t> (*encode_rgba)(const Raster&) = nullptr;  // no alpha channel: refused
  std::vector<std::uint8_t> (*encode_wide)(const engine::WideImage&) = nullptr;  // 8 bits only: refused
  std::vector<std::uint8_t> (*encode_gray)(const Raster&) = nullptr;  // "L" images; none: refused
  // The file handed over piece by piece while the rows are made: "RGB",
  // and "RGBA" where encode_rgba is set.
  void (*encode_to)(const engine::RowSource&, const PieceSink&) = nullptr;  // all rows made, encoded, written whole
  void (*encode_wide_to)(const engine::WideImage&, const PieceSink&) = nullptr;  // encode_wide, written whole
};

// For the readers that hand over no rows while they decode.
template <Raster (*decode)(Bytes)>
Raster without_rows(Bytes bytes, engine::RowSink*) {
  return decode(bytes);
}

// A reader of samples beyond the page's models, for varnello-pack.
struct WideInfo {
  Size size;
  int channels = 1;  // as WideImage
  // Memory the reader needs besides the decoded samples, while it runs.
  std::uint64_t work_bytes = 0;
};
struct WideReader {
  bool (*sniff)(Bytes);
  WideInfo (*probe)(Bytes);
  // Floating-point samples by `scale`, those clamped added to `clipped`.
  engine::WideImage (*decode)(Bytes, const FloatScale& scale, std::uint64_t& clipped);
};

}  // namespace varnello::image
