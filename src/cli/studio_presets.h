// The studio file's presets for the commands that take one file at a time
// (varnello-pack --preset, split --preset): the file --config names, or the
// nearest one from the current folder up.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/preset_option.h"

namespace varnello::cli {

// No presets when there is no studio file; the file's own
// "FILE:LINE:COLUMN: what" when it is refused.
std::variant<StudioPresets, std::string> studio_presets(const std::optional<std::string>& config);

}  // namespace varnello::cli
