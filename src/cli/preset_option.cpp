#include "cli/preset_option.h"

#include <cctype>
#include <string>

namespace varnello::cli {

const engine::Preset* preset_named(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return engine::find_preset(lower);
}

}  // namespace varnello::cli
