// The preset a command line names, in any letter case.
#pragma once

#include <string_view>

#include "engine/presets.h"

namespace varnello::cli {

const engine::Preset* preset_named(std::string_view name);

}  // namespace varnello::cli
