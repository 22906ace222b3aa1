// The roles a texture map plays in a set, and the names files use for them.
#pragma once

#include <optional>
#include <string_view>

#include "engine/presets.h"

namespace varnello::batch {

using engine::Role;
using engine::role_name;
using engine::ROLES;

// The role a name ending means ("AO", "Gloss", "ambient_occlusion"), letters in any case.
std::optional<Role> role_for_alias(std::string_view alias);

}  // namespace varnello::batch
