// A preset's layout filled from role files: the job a `--preset` run and a
// batch set pack.
#pragma once

#include <filesystem>
#include <map>

#include "engine/presets.h"
#include "pack/job.h"

namespace varnello::pack {

// The channel of a preset's map that holds the role's value as it is.
std::optional<int> value_channel(const engine::Preset& preset, engine::Role role);

// Each slot from its role's file, or derived from its twin's file
// (engine::derived_from), or the role's missing value. Roles the preset has
// no use for are ignored; an inverted slot is max - all that. Throws
// std::invalid_argument for bad options.
PackJob preset_job(const engine::Preset& preset, const std::map<engine::Role, std::filesystem::path>& files,
                   const PackOptions& options);

}  // namespace varnello::pack
