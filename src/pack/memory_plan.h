// How much memory a pack takes at its peak, judged from its sources'
// headers before any of them is decoded. Every road admits by this one
// plan: the page's slots, varnello-pack's plain inputs, recipes and presets,
// and a batch's sets.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <optional>
#include <span>
#include <string>

#include "engine/raster.h"
#include "engine/recipe.h"
#include "gpu/gpu_format.h"
#include "image/codec.h"

namespace varnello::pack {

// Everything a pack allocates: the sources, the decoders' buffers and the
// files being decoded, the planes, the result and its encoding. With room
// for the program itself this keeps a pack within 2 GiB.
inline constexpr std::uint64_t PACK_MEMORY_BUDGET = 1792ull << 20;

// One source as its reader will decode it, from its header.
struct ProbedSource {
  Size size;
  int channels = 1;              // as decoded
  int bytes_per_sample = 1;      // 1: a Raster, 2: a WideImage
  std::uint64_t file_bytes = 0;  // held whole while it is decoded
  std::uint64_t work_bytes = 0;  // the reader's own buffers besides the pixels
  bool as_gray = false;          // an 8-bit source of which only a gray plane is kept
  bool gray_while_decoding = false;  // ... made as it decodes: its own model is never held
};

// How the packed map is made and written.
struct PackOutput {
  // The map's rows are merged from the sources as they are written
  // (varnello-pack), or the map is made whole first (the page).
  bool merged_rows = true;
  // The file is written piece by piece as it is encoded (PNG), not encoded whole.
  bool streamed = false;
  // The sources stay loaded while the map is saved (the page's slots).
  bool sources_kept = false;
  // A GPU-ready file: its levels are filtered and encoded from the whole map.
  struct Gpu {
    gpu::Container container;
    gpu::GpuSettings settings;
  };
  std::optional<Gpu> gpu;
};

// What writing to `path` costs by its ending; an empty path or an unknown
// ending counts as encoded whole.
PackOutput output_for(const std::filesystem::path& path, int depth, int channels);

struct MemoryPlan {
  std::uint64_t peak_bytes = 0;
  bool side_by_side = true;  // the decodes fit in memory at the same time
};

// The pack's peak: decodes side by side where they fit so and one after
// another otherwise, then the planes the recipe makes, the map and its file.
// `sources[i]` is the recipe's input i.
MemoryPlan plan_memory(const engine::Recipe& recipe, std::span<const ProbedSource> sources, const PackOutput& output);

// Throws image::ImageError, one message on every road, for a plan over the
// budget; `files` names the sources.
void admit(const MemoryPlan& plan, const std::string& files);

// A file's header as varnello-pack's recipes read it (16-bit and float
// files through their own readers). `as_gray`: only its gray value is used.
ProbedSource probe_source(const std::filesystem::path& path, bool as_gray);
// The same for one of the page's models, as decoded by the page's readers.
ProbedSource probed(const image::ImageInfo& info, bool as_gray);

// The page's and plain varnello-pack's three sources (r, g, b; nullopt for
// an empty slot), as their readers report them.
using PackSources = std::array<std::optional<image::ImageInfo>, 3>;

// The page's pack: the map made whole at `fixed_size` or, when nullopt, the
// "default" option's size, the sources kept while saving when `keep_sources`.
MemoryPlan plan_pack(const PackSources& sources, std::optional<Size> fixed_size, bool keep_sources);

// varnello-pack's check before decoding: probes the inputs (r, g, b; an
// empty path is an empty slot) and throws ImageError (UnsupportedModeError
// for a refused model) when a file cannot be read or the pack would need
// more than the budget. `as_gray`: the sources are loaded straight to gray.
// `output`: the file written (empty: judged as encoded whole).
MemoryPlan check_pack_inputs(const std::array<std::filesystem::path, 3>& inputs, std::optional<Size> fixed_size,
                             bool as_gray, const std::filesystem::path& output = {});

// The page's check before `incoming` goes into slot `slot`: the slots'
// images (null for an empty slot; the slot's own image is held until the
// new one replaces it) and the new one must fit under every resolution
// option, the sources kept while saving. Throws as check_pack_inputs.
void check_slot_fits(const std::array<const Raster*, 3>& slots, std::size_t slot,
                     const std::filesystem::path& incoming);

}  // namespace varnello::pack
