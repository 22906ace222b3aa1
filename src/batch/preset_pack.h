// The presets a batch can pack, and packing one set with one of them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/roles.h"

namespace varnello::batch {

struct PresetLayout {
  std::string_view name;    // "orm"
  std::string_view suffix;  // "ORM", for {preset}
  std::vector<Role> roles;  // the roles it reads
};

const std::vector<PresetLayout>& batch_presets();
const PresetLayout* find_batch_preset(std::string_view name);

struct PackSettings {
  int depth = 8;
  std::string size = "default";  // "default" or "WxH"
};

// Whether pack_set can write 16-bit samples.
bool packs_16_bit();

// What a missing role becomes, for plans and reports: "255".
std::string missing_role_value(const PresetLayout& preset, Role role);

// Reads the role files, packs them with the preset and saves the result
// with the same atomic export as a single run. Throws on any failure.
void pack_set(const PresetLayout& preset, const std::map<Role, std::filesystem::path>& files,
              const PackSettings& settings, const std::filesystem::path& out);

}  // namespace varnello::batch
