// How texture files name their set and role, as studios' trees have them:
// "rock_AO", "Rock_01-roughness", "rock_wall_08_rough_2k" (tokens after
// the role), "Hero_Skin_Roughness.1001" (a UDIM tile), "roughness" alone
// (the folder is the set).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "batch/roles.h"

namespace varnello::batch {

struct RoleFileName {
  std::string set;  // the name before the separator; empty: the file is named by its role alone
  Role role;
  std::string tokens;  // what follows the role, separators kept: "_2k", "_LOD0_v002"
  std::string udim;    // the tile, "1001", or empty
};

// A file name without its ending: the set it names and its role, when it
// ends in a separator ("_", "-", "." or a space) and a role alias, then
// perhaps tokens (a resolution "2k", a level of detail "LOD0", a version
// "v002", in any case, each after a separator) and a UDIM tile (".1001").
std::optional<RoleFileName> match_role_file(std::string_view stem);

}  // namespace varnello::batch
