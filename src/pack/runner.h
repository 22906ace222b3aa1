// The one road from a job to its map and its file: what the page, the
// command lines, presets and batch sets all run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <vector>

#include "engine/presets.h"
#include "engine/recipe.h"
#include "engine/row_source.h"
#include "gpu/gpu_format.h"
#include "pack/job.h"

namespace varnello::pack {

// How the sources are read: each on a thread of its own, or as one loop of
// the engine's (engine::parallel_each) for callers that start no threads of
// their own, such as a batch's workers, which lend themselves to it when idle.
enum class Decoding { Concurrently, InEngineLoop };

// The map of a job whose files are decoded already: inputs[i] is the i-th
// of files_of(job), and must outlive an 8-bit map, whose rows are merged
// when asked for. Throws PackError (Stage::Input) for a channel the input
// does not have.
engine::PackedRows make_map(const PackJob& job, std::span<const engine::Input* const> inputs);

// A map to its file (the ending selects the format; a .dds or .ktx2 one is
// written as `gpu` asks), replacing it only once complete. Throws what the
// image layer throws.
void save_map(const engine::PackedRows& map, const std::filesystem::path& out, const gpu::GpuSettings& gpu = {});
void save_map(const engine::RowSource& map, const std::filesystem::path& out, const gpu::GpuSettings& gpu = {});

// Reads the job's files (each once), makes the map and writes it to `out`.
// Throws PackError; a reading failure keeps the image layer's exception as
// its cause().
JobReport run_job(const PackJob& job, const std::filesystem::path& out, Decoding decoding = Decoding::Concurrently);

// preset_job + run_job: what `varnello-pack --preset` does. Throws PackError
// (bad options count as Stage::Input).
JobReport pack_preset(const engine::Preset& preset, const std::map<engine::Role, std::filesystem::path>& files,
                 const PackOptions& options, const std::filesystem::path& out);

// Bytes a job writing `out` holds at its peak, from the files' headers
// alone (memory_plan.h): never less than a run takes. Throws PackError, for
// a job over the pack budget too.
std::uint64_t job_memory(const PackJob& job, const std::filesystem::path& out);

}  // namespace varnello::pack
