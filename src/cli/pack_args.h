// Command line of varnello-pack, parsed without side effects so it can be
// tested and fuzzed on its own.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_reader.h"
#include "cli/preset_option.h"
#include "engine/presets.h"
#include "gpu/gpu_format.h"
#include "image/endings.h"
#include "pack/job.h"

namespace varnello::cli {

using image::has_accepted_ending;

struct PackArgs {
  std::array<std::optional<std::string>, 3> inputs;  // red, green, blue
  std::array<int, 3> switches{0, 0, 0};              // 1 = an empty channel is white
  std::optional<Size> size;                          // -s; nullopt: the smallest source's
  std::string output;

  // The recipe options; none given (and plain files as sources) is the
  // page's packing exactly.
  std::optional<std::string> alpha;        // -a SRC
  std::array<bool, 4> invert{};            // --invert, r g b a
  std::optional<int> depth;                // --depth 8|16
  const engine::Preset* preset = nullptr;  // --preset
  StudioPresets studio;                    // the studio file's, which `preset` may be one of
  std::map<engine::Role, std::string> roles;
  std::optional<image::FloatScale> range;  // --range LO:HI
  std::optional<int> max_size;             // --max-size N
  std::array<bool, 4> flip_green{};        // --flip-green CHANNELS: those normal sources, r g b a
  bool flip_normal_role = false;           // --flip-green normal

  gpu::GpuSettings gpu;                    // --gpu, --mips, --zstd: .dds and .ktx2 outputs

  bool uses_recipe_options() const {
    return alpha || depth || preset || range || max_size || flip_normal_role || gpu::container_for_path(output) ||
           std::find(invert.begin(), invert.end(), true) != invert.end() ||
           std::find(flip_green.begin(), flip_green.end(), true) != flip_green.end();
  }
};

enum class Action { Run, Help, Version, ListPresets, ListPresetNames, UsageError };

struct ParseResult {
  Action action = Action::UsageError;
  PackArgs args;
  std::string error;  // why, for UsageError
};

// The options varnello-pack takes, one row each.
std::vector<OptionRow> pack_option_rows();

// args excludes the program name. The studio file is looked up for
// --list-presets, --config and a preset no built-in one is named; without
// a lookup only the built-in presets are known.
ParseResult parse_pack_args(std::span<const std::string_view> args, const PresetLookup& studio = {});

std::string usage_text();

// "LO:HI", two finite numbers, LO below HI.
std::optional<image::FloatScale> parse_range(std::string_view text);

// The table --list-presets prints, the studio file's presets after the built-in ones.
std::string presets_text(const StudioPresets& studio = nullptr);

// Reads a SRC text: "=N" a constant (validated against depth), "FILE:C" a
// channel (C one of r g b a) or a normal map's component (x y z) unless the
// whole text names an existing file, else a file.
// Throws std::invalid_argument with the reason.
pack::SourceSpec parse_source(const std::string& text, int depth);

}  // namespace varnello::cli
