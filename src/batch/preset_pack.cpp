/*
 * Works out which roles' files a preset reads and which channels go without, and turns the chosen
 * files into a pack job. roles_taken() and missing_roles() follow the same rule about derived
 * roles and must change together. pack_memory() and pack_set() both build their job through
 * job_of(), so the memory is reckoned for the same job that is run.
 */
#include "batch/preset_pack.h"

#include <algorithm>

#include "pack/preset_job.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

pack::PackJob job_of(const Preset& preset, const std::map<Role, fs::path>& files, PackOptions options) {
  // The file's name says a normal map's convention.
  if (const auto normal = files.find(Role::Normal); normal != files.end()) {
    // Replaces the caller's setting, in this copy of the options only; with no normal map the
    // setting stays as given.
    options.flip_green = directx_normal_name(normal->second.stem().string());
  }
  try {
    return pack::preset_job(preset, files, options);
  } catch (const std::invalid_argument& e) {
    // Callers are promised a PackError, so a job refused as an invalid argument is rethrown as
    // one, at the input stage.
    throw pack::PackError(pack::PackError::Stage::Input, e.what());
  }
}

}  // namespace

namespace {

bool in_channels(const Preset& preset, Role r) { return preset.holds(r); }

bool has(const std::vector<Role>& roles, Role r) { return std::find(roles.begin(), roles.end(), r) != roles.end(); }

}  // namespace

std::vector<Role> roles_taken(const Preset& preset, const std::vector<Role>& present) {
  std::vector<Role> taken;
  for (const Role r : ROLES) {
    if (!in_channels(preset, r)) continue;
    if (has(present, r)) {
      // The role may be there already as another's twin: with only a roughness file, a preset
      // holding both roughness and smoothness reaches it twice.
      if (!has(taken, r)) taken.push_back(r);
    } else if (const auto twin = engine::derived_from(r); twin && has(present, *twin) && !has(taken, *twin)) {
      taken.push_back(*twin);
    }
  }
  // A twin is added at the turn of the role that lacks a file, so the list can be out of role
  // order until sorted.
  std::sort(taken.begin(), taken.end());
  return taken;
}

std::vector<Role> missing_roles(const Preset& preset, const std::vector<Role>& present) {
  std::vector<Role> missing;
  for (const Role r : ROLES) {
    if (!in_channels(preset, r) || has(present, r)) continue;
    if (const auto twin = engine::derived_from(r); twin && has(present, *twin)) continue;
    missing.push_back(r);
  }
  return missing;
}

std::string missing_role_value(Role role) { return std::to_string(engine::missing_value(role)); }

std::uint64_t pack_memory(const Preset& preset, const std::map<Role, fs::path>& files, const PackOptions& options,
                          const fs::path& out) {
  return pack::job_memory(job_of(preset, files, options), out);
}

void pack_set(const Preset& preset, const std::map<Role, fs::path>& files, const PackOptions& options,
              const fs::path& out) {
  pack::run_job(job_of(preset, files, options), out, pack::Decoding::InEngineLoop);
}

}  // namespace varnello::batch
