// Reading and writing image files. The decoder is chosen from the file's
// content, the encoder from the target path's ending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/raster.h"
#include "engine/row_sink.h"
#include "engine/row_source.h"

namespace varnello::image {

enum class Format { JPEG, PNG, BMP, TGA, TIFF };

using Bytes = std::span<const std::uint8_t>;

// Any file that cannot be read or decoded.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file decodes, but its colour model is not one of MODES
// (16-bit or float samples, two-channel colour, ...).
class UnsupportedModeError : public ImageError {
 public:
  using ImageError::ImageError;
};

// Decoded images are refused above this many pixels, checked from the
// header before any pixel buffer is allocated.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 16384ull * 16384ull * 2;

struct ImageInfo {
  Format format;
  Mode mode;
  Size size;
  // Memory the decoder needs besides the decoded pixels, while it runs
  // (a progressive JPEG's coefficients).
  std::uint64_t work_bytes = 0;
  // The file's length, from probe_file: it is held in memory while decoded.
  std::uint64_t file_bytes = 0;
};

// Header only: format, model and size. Throws UnsupportedModeError or ImageError.
ImageInfo probe_image(std::span<const std::uint8_t> bytes);

// Reads a regular file and probes it, as load_image would read it.
ImageInfo probe_file(const std::filesystem::path& path);

// `rows`, when given, may receive the rows while they are decoded (PNG);
// it is told by its start() whether it will.
Raster decode_image(std::span<const std::uint8_t> bytes, engine::RowSink* rows = nullptr);

// Reads a regular file (never a FIFO or device) and decodes it.
Raster load_image(const std::filesystem::path& path, engine::RowSink* rows = nullptr);

// decode_image, then engine::to_gray, with the same values; a PNG or JPEG
// file is made gray row by row as it is decoded, so its own model is never held.
Raster decode_gray(std::span<const std::uint8_t> bytes);
// load_image, made gray as decode_gray does.
Raster load_gray(const std::filesystem::path& path);

// The format that an export path's ending selects; throws ImageError when
// the ending is not one of ".jpg", ".jpeg", ".png", ".bmp", ".tga", ".tiff".
Format format_for_path(const std::filesystem::path& path);

// "RGB" images only, with each format's default settings.
std::vector<std::uint8_t> encode_image(const Raster& image, Format format);

// Writes to a temporary file beside the target (a PNG piece by piece as it
// is encoded, other formats once encoded in full) and renames it over the
// target only once complete: a failed save leaves any
// existing file as it was. A symbolic link is followed, a replaced file
// keeps its permissions; see replace_file.h for the whole rule.
void save_image(const Raster& image, const std::filesystem::path& path);

// The same for an image whose rows are made when asked for: a PNG has
// them made piece by piece while it is written, so neither the image nor
// the file is ever held whole; other formats have them all made first.
void save_image(const engine::RowSource& image, const std::filesystem::path& path);

}  // namespace varnello::image
