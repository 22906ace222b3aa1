// The studio file, varnello-pack.toml, kept in version control beside the
// textures: how that studio names its files, and its batch's defaults.
//
//   [roles]
//   add = { ao = ["amb"], roughness = ["rgh"] }   # more aliases
//   remove = ["metal"]                             # aliases that mean something else here
//   short = true                                   # _R _M _O _H: roughness metallic ao height
//   short = { M = "detail" }                       # or the letters this studio uses
//   prefer = { ao = "mixed_ao" }                   # which file wins when a set has both
//   [tokens]
//   patterns = ["hero", "final\\d*"]               # more tokens after the role
//   [presets.terrain]                              # a studio's own layout
//   suffix = "TRM"
//   r = "ao"                                       # a role, normal.x, normal.y,
//   g = "1-roughness"                              # its inverse,
//   b = 0                                          # a constant 0-255
//   a = "height"                                   # an alpha channel
//   missing = { ao = 200 }                         # a missing role's value
//   depth = 16                                     # unless --depth says
//   [batch]
//   preset = "orm"
//   out = "{dir}/{set}_{preset}{tokens}{udim}.png"
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "batch/file_naming.h"
#include "cli/preset_option.h"

namespace varnello::batch {

inline constexpr std::string_view STUDIO_FILE_NAME = "varnello-pack.toml";

struct StudioRules {
  NamingRules naming;
  std::map<Role, std::string> prefer;  // role to the alias whose file wins
  std::optional<std::string> preset, out;
  cli::StudioPresets presets = std::make_shared<const std::vector<engine::Preset>>();  // the file's own
  std::filesystem::path file;  // empty: no studio file
  // Each rule the file set, "roles.add.ao = amb (line 3)", for --print-config.
  std::vector<std::string> set_here;
};

// Where a studio file is looked for: in each folder, then each folder above
// it up to the root, nearest first.
std::vector<std::filesystem::path> studio_file_places(const std::vector<std::string>& dirs);

// The nearest studio file in one of the folders or above it, or none.
std::optional<std::filesystem::path> find_studio_file(const std::vector<std::string>& dirs);

// The rules of the file, or why it is refused: "FILE:LINE:COLUMN: what".
std::variant<StudioRules, std::string> read_studio_file(const std::filesystem::path& file);

// Every rule in force and where it came from.
std::string describe_rules(const StudioRules& rules);

// Among a set's files for one role, the one the rules prefer, if exactly one is.
std::optional<std::filesystem::path> preferred_file(const StudioRules& rules, Role role,
                                                    const std::vector<std::filesystem::path>& files);

}  // namespace varnello::batch
