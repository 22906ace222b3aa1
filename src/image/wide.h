// Images beyond the page's models, for varnello-pack: 16-bit PNG, 16-bit and
// floating-point TIFF, OpenEXR; and writing maps with alpha or 16-bit samples.
// Floating-point samples are linear data: clamped to 0..1 and scaled to
// 16 bits, never gamma-converted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/recipe.h"
#include "engine/wide_image.h"
#include "gpu/gpu_format.h"
#include "image/codec.h"
#include "image/format_codec.h"

namespace varnello::image {

// Header only: true for the files that decode_wide reads and the page's
// decoder does not.
bool is_wide(Bytes bytes);

// Header only; throws ImageError or UnsupportedModeError.
WideInfo probe_wide(Bytes bytes);
engine::WideImage decode_wide(Bytes bytes);
// Floating-point samples by `scale`; the samples clamped are added to `clipped`.
engine::WideImage decode_wide(Bytes bytes, const FloatScale& scale, std::uint64_t& clipped);

// A file read as varnello-pack reads it: a wide file through decode_wide,
// anything else through decode_image. Errors name the file. `clipped`, if
// given, is set to the number of floating-point samples clamped.
engine::Input load_input(const std::filesystem::path& path, const FloatScale& scale = {},
                         std::uint64_t* clipped = nullptr);
// The same for a file of which only the gray value is used: one of the
// page's models is made gray as it decodes (decode_gray), so its colour is
// never held; a wide file is read as load_input reads it.
engine::Input load_gray_input(const std::filesystem::path& path, const FloatScale& scale = {},
                              std::uint64_t* clipped = nullptr);

// What load_input would give, from the header alone.
struct InputInfo {
  Size size;
  int channels = 1;
  int bytes_per_sample = 1;  // 1: decoded as a Raster, 2: as a WideImage
  std::uint64_t file_bytes = 0;  // the file's length: it is held while decoded
  std::uint64_t work_bytes = 0;  // the reader's own buffers besides the pixels
  // load_gray_input makes it gray as it decodes: its own model is never held.
  bool gray_while_decoding = false;
  bool gray_model = false;  // decoded as "L"
};
InputInfo probe_input(const std::filesystem::path& path);

// Encoders for the maps the page never writes: "RGBA" Rasters (PNG, TGA,
// BMP, TIFF) and 3- or 4-channel WideImages (PNG, TIFF). No colour tags.
std::vector<std::uint8_t> encode_rgba(const Raster& image, Format format);
std::vector<std::uint8_t> encode_wide(const engine::WideImage& image, Format format);

// True for the endings of GPU-ready files (.dds, .ktx2), which save_packed
// writes block-compressed as `gpu` asks and format_for_path does not know.
bool is_gpu_output(const std::filesystem::path& path);

// Any packed map to its file, replacing it only once complete; a PNG goes
// to its temporary file piece by piece while it is encoded.
void save_packed(const engine::Packed& packed, const std::filesystem::path& path, const gpu::GpuSettings& gpu = {});
// An 8-bit map ("RGB" or "RGBA") whose rows are made when asked for, as
// save_image(const engine::RowSource&, ...) does.
void save_packed(const engine::RowSource& rows, const std::filesystem::path& path, const gpu::GpuSettings& gpu = {});
void save_packed(const engine::WideImage& wide, const std::filesystem::path& path, const gpu::GpuSettings& gpu = {});

// One channel as a gray file: an "L" Raster (PNG, TIFF, TGA, BMP) or a
// one-channel WideImage (16-bit PNG, TIFF), replacing it only once complete.
void save_gray(const engine::Packed& plane, const std::filesystem::path& path);

}  // namespace varnello::image
