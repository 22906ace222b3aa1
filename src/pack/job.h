// A job: what each channel of a map is made of, its size and depth. Every
// front end builds one (the page's slots, the command lines, presets, batch
// sets) and the runner takes it to a map or a file.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/presets.h"
#include "engine/raster.h"
#include "gpu/gpu_format.h"
#include "image/float_scale.h"

namespace varnello::pack {

// Why a pack failed: a source of a type not read, reading a source, or
// writing the output.
class PackError : public std::runtime_error {
 public:
  enum class Stage { FileType, Input, Output };
  PackError(Stage stage, const std::string& what, std::exception_ptr cause = nullptr)
      : std::runtime_error(what), stage_(stage), cause_(std::move(cause)) {}
  Stage stage() const { return stage_; }
  // The image layer's exception behind it, for callers that tell a refused
  // colour model from other failures; may be null.
  const std::exception_ptr& cause() const { return cause_; }

 private:
  Stage stage_;
  std::exception_ptr cause_;
};

// One output channel's source, before anything is read.
struct SourceSpec {
  enum class Kind { Empty, File, FileChannel, Constant, Normal };
  Kind kind = Kind::Empty;
  std::filesystem::path file;
  int channel = 0;          // FileChannel: 0..3 = r g b a; Normal: 0..2 = x y z
  std::uint16_t value = 0;  // Constant, at the job's depth
  bool white = false;       // Empty
  bool invert = false;
  bool flip_green = false;  // Normal: between the DirectX and OpenGL conventions
};

// Which files a job reads: the page's formats and models alone, refused as
// the page refuses them, or every reader varnello-pack has (16-bit, float,
// OpenEXR).
enum class Readers { Page, All };

struct PackJob {
  std::vector<SourceSpec> channels;  // R G B, or R G B A
  int depth = 8;
  std::optional<Size> size;  // nullopt: the smallest source's
  Readers readers = Readers::All;
  image::FloatScale range;  // what floating-point samples span: lo..hi onto the full range
  std::optional<int> max_size;  // the size scaled down to fit N x N, aspect kept
  gpu::GpuSettings gpu{};    // for a .dds or .ktx2 output; used_channels is set from the channels
};

// What a run noticed in its sources: floating-point samples outside the
// range, clamped, counted per file (files with none are not listed).
struct JobReport {
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> clipped;
};

// What a preset's job is built with.
struct PackOptions {
  int depth = 8;             // 8 or 16
  std::optional<Size> size;  // nullopt: the smallest source's
  bool flip_green = false;   // the normal role's file is of the other convention
  image::FloatScale range;
  std::optional<int> max_size;
  // The role files are this preset's packed maps (batch --from): a role
  // the packed preset holds is read from its channel there.
  const engine::Preset* packed = nullptr;
  gpu::GpuSettings gpu{};    // for a .dds or .ktx2 output
};

// The distinct files of a job, in channel order.
std::vector<std::filesystem::path> files_of(const PackJob& job);

// Channels up to the last that holds anything: a black empty slot at the
// end holds nothing a GPU format need keep.
int used_channels(const PackJob& job);

// The job's GPU settings with its used channels.
gpu::GpuSettings gpu_settings(const PackJob& job);

}  // namespace varnello::pack
