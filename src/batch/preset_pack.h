// The engine's presets as a batch uses them: the roles each reads, what a
// missing role becomes, and packing one set exactly as a single
// `varnello-pack --preset` run does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/roles.h"
#include "engine/presets.h"
#include "pack/runner.h"

namespace varnello::batch {

using engine::Preset;
using pack::PackOptions;

// Of the roles that have files, those the preset takes: a channel's own
// role, or the one it derives from when its own has none.
std::vector<Role> roles_taken(const Preset& preset, const std::vector<Role>& present);

// Roles of the preset's channels that get no file: neither their own nor
// the one they derive from.
std::vector<Role> missing_roles(const Preset& preset, const std::vector<Role>& present);

// What a missing role becomes, for plans and reports: "255".
std::string missing_role_value(Role role);

// Bytes the pack to `out` holds at its peak, from the files' headers and
// sizes. Throws pack::PackError.
std::uint64_t pack_memory(const Preset& preset, const std::map<Role, std::filesystem::path>& files,
                          const PackOptions& options, const std::filesystem::path& out);

// Reads the role files, packs them with the preset and saves the result with
// the same atomic export as a single run, starting no thread: the files are
// read as one engine loop. Throws pack::PackError.
void pack_set(const Preset& preset, const std::map<Role, std::filesystem::path>& files, const PackOptions& options,
              const std::filesystem::path& out);

}  // namespace varnello::batch
