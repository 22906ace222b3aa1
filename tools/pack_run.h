// Building a map from sources and writing it: what varnello-pack runs for a
// recipe or a preset, and what a batch run calls per set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/presets.h"
#include "gpu/gpu_format.h"

namespace varnello::tools {

// Why a pack failed: a source of a type not read, reading a source, or
// writing the output.
class PackError : public std::runtime_error {
 public:
  enum class Stage { FileType, Input, Output };
  PackError(Stage stage, const std::string& what) : std::runtime_error(what), stage_(stage) {}
  Stage stage() const { return stage_; }

 private:
  Stage stage_;
};

// One output channel's source, before anything is read.
struct SourceSpec {
  enum class Kind { Empty, File, FileChannel, Constant };
  Kind kind = Kind::Empty;
  std::filesystem::path file;
  int channel = 0;          // FileChannel: 0..3 = r g b a
  std::uint16_t value = 0;  // Constant, at the job's depth
  bool white = false;       // Empty
  bool invert = false;
};

struct PackJob {
  std::vector<SourceSpec> channels;  // R G B, or R G B A
  int depth = 8;
  std::string resolution;  // an entry of engine::build_resolutions()
  gpu::GpuSettings gpu;    // for a .dds or .ktx2 output; used_channels is set from the channels
};

// Channels up to the last that holds anything: a black empty slot at the
// end holds nothing a GPU format need keep.
int used_channels(const PackJob& job);

struct PackOptions {
  int depth = 8;                 // 8 or 16
  std::string size = "default";  // as -s takes it: "default" or "WxH" of the fixed sizes
  gpu::GpuSettings gpu{};        // for a .dds or .ktx2 output
};

// Reads a SRC text: "=N" a constant (validated against depth), "FILE:C" a
// channel unless the whole text names an existing file, else a file.
// Throws std::invalid_argument with the reason.
SourceSpec parse_source(const std::string& text, int depth);

// The preset's recipe: each slot from its role's file, or derived
// (smoothness = inverted roughness and the other way round), or the role's
// missing value. Roles the preset has no use for are ignored.
// Throws std::invalid_argument for bad options.
PackJob preset_job(const engine::Preset& preset, const std::map<engine::Role, std::filesystem::path>& files,
                   const PackOptions& options);

// How the sources are read: each on a thread of its own, or as one loop of
// the engine's (engine::parallel_each) for callers that start no threads of
// their own, such as a batch's workers, which lend themselves to it when idle.
enum class Decoding { Concurrently, InEngineLoop };

// Reads the sources (each file once), builds the map and writes it to `out`
// (the ending selects the format). Throws PackError.
void run_job(const PackJob& job, const std::filesystem::path& out, Decoding decoding = Decoding::Concurrently);

// preset_job + run_job: what `varnello-pack --preset` does. Throws PackError
// (bad options count as Stage::Input).
void pack_preset(const engine::Preset& preset, const std::map<engine::Role, std::filesystem::path>& files,
                 const PackOptions& options, const std::filesystem::path& out);

// Bytes a job writing `out` holds at its peak, from the files' headers
// and sizes alone: every file and decoded source, the planes made and the
// output. Never less than a run takes. Throws PackError.
std::uint64_t job_memory(const PackJob& job, const std::filesystem::path& out);

}  // namespace varnello::tools
