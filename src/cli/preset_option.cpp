/*
 * Looks the lower-cased name up among the built-in presets, then the studio's, so a built-in one
 * wins a shared name.
 */
#include "cli/preset_option.h"

#include <cctype>
#include <string>

namespace varnello::cli {

const engine::Preset* preset_named(std::string_view name, const StudioPresets& studio) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const engine::Preset* p = engine::find_preset(lower)) return p;
  if (!studio) return nullptr;
  for (const engine::Preset& p : *studio) {
    // Only the asked name is lowered, so p.name must be lower case to match.
    if (p.name == lower) return &p;
  }
  return nullptr;
}

}  // namespace varnello::cli
