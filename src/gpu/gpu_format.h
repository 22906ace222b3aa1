// The block-compressed formats a map can be written in, and what a
// GPU-ready output is asked for: no I/O, no codecs, so the argument parsers
// can use it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::gpu {

enum class GpuFormat { BC1, BC3, BC4, BC5, BC7, ASTC4x4, ASTC6x6, ASTC8x8 };

struct GpuFormatRow {
  GpuFormat format;
  std::string_view name;  // as --gpu takes it
  std::string_view shown;  // in messages
  int channels;            // the most channels it holds
  int block_width;
  int block_height;
  bool dds;  // DDS holds it (KTX2 holds every one)
};

inline constexpr GpuFormatRow GPU_FORMATS[] = {
    {GpuFormat::BC1, "bc1", "BC1", 3, 4, 4, true},
    {GpuFormat::BC3, "bc3", "BC3", 4, 4, 4, true},
    {GpuFormat::BC4, "bc4", "BC4", 1, 4, 4, true},
    {GpuFormat::BC5, "bc5", "BC5", 2, 4, 4, true},
    {GpuFormat::BC7, "bc7", "BC7", 4, 4, 4, true},
    {GpuFormat::ASTC4x4, "astc4x4", "ASTC 4x4", 4, 4, 4, false},
    {GpuFormat::ASTC6x6, "astc6x6", "ASTC 6x6", 4, 6, 6, false},
    {GpuFormat::ASTC8x8, "astc8x8", "ASTC 8x8", 4, 8, 8, false},
};

constexpr bool is_astc(GpuFormat f) { return f == GpuFormat::ASTC4x4 || f == GpuFormat::ASTC6x6 || f == GpuFormat::ASTC8x8; }

constexpr const GpuFormatRow& gpu_row(GpuFormat f) {
  for (const GpuFormatRow& r : GPU_FORMATS) {
    if (r.format == f) return r;
  }
  return GPU_FORMATS[0];
}

inline std::optional<GpuFormat> find_gpu_format(std::string_view name) {
  for (const GpuFormatRow& r : GPU_FORMATS) {
    if (r.name == name) return r.format;
  }
  return std::nullopt;
}

// "bc1, bc3, ..." for usage errors.
inline std::string gpu_format_names() {
  std::string names;
  for (const GpuFormatRow& r : GPU_FORMATS) names.append(names.empty() ? "" : ", ").append(r.name);
  return names;
}

// The format a map gets when none is asked for: one channel BC4, two BC5,
// more BC7. used_channels counts up to the last slot that is filled.
constexpr GpuFormat default_gpu_format(int used_channels) {
  if (used_channels <= 1) return GpuFormat::BC4;
  if (used_channels == 2) return GpuFormat::BC5;
  return GpuFormat::BC7;
}

enum class Container { DDS, KTX2 };

// The container a path's ending selects, or nullopt for any other ending.
inline std::optional<Container> container_for_path(std::string_view path) {
  if (path.ends_with(".dds")) return Container::DDS;
  if (path.ends_with(".ktx2")) return Container::KTX2;
  return std::nullopt;
}

struct GpuSettings {
  std::optional<GpuFormat> format;  // nullopt: default_gpu_format(used_channels)
  int used_channels = 4;
  bool mips = true;   // a full chain down to 1x1; false: the map alone
  bool zstd = false;  // KTX2 only: levels supercompressed with zstd
  // The channels holding a tangent-space normal's X and Y, if any: each
  // mip level renormalises them.
  std::optional<std::array<int, 2>> normal_xy;

  GpuFormat chosen() const { return format ? *format : default_gpu_format(used_channels); }
  // For records that tell one output's settings from another's.
  std::string text() const {
    return std::string("gpu=") + std::string(format ? gpu_row(*format).name : "auto") + " mips=" + (mips ? "full" : "none") +
           (zstd ? " zstd" : "");
  }
};

// Why a map cannot be written as asked, or nullopt. Names both sides.
inline std::optional<std::string> gpu_mismatch(const GpuSettings& settings, Container container) {
  const GpuFormatRow& row = gpu_row(settings.chosen());
  if (container == Container::DDS && !row.dds) return std::string(row.shown) + " is written to .ktx2 files only, not .dds";
  if (container == Container::DDS && settings.zstd) return std::string("zstd supercompression is for .ktx2 files, not .dds");
  if (settings.used_channels > row.channels) {
    static constexpr std::string_view COUNT[] = {"no", "one", "two", "three", "four"};
    static constexpr std::string_view MODEL[] = {"", "R", "RG", "RGB", "RGBA"};
    const int n = settings.used_channels;
    return std::string(row.shown) + " holds " + std::string(COUNT[row.channels]) + " channel" + (row.channels > 1 ? "s" : "") +
           "; the map has " + std::string(COUNT[n]) + " (" + std::string(MODEL[n]) + ")";
  }
  return std::nullopt;
}

}  // namespace varnello::gpu
