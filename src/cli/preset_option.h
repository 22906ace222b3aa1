// The preset a command line names, in any letter case: a built-in one or
// one of the studio file's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/presets.h"

namespace varnello::cli {

// A studio file's presets, shared so that what points into them (a parsed
// command line, a job's options) keeps them alive.
using StudioPresets = std::shared_ptr<const std::vector<engine::Preset>>;

// Reads the studio file --config names, or the nearest one from the current
// folder up: its presets, or why the file is refused.
using PresetLookup = std::function<std::variant<StudioPresets, std::string>(const std::optional<std::string>& config)>;

const engine::Preset* preset_named(std::string_view name, const StudioPresets& studio = nullptr);

}  // namespace varnello::cli
