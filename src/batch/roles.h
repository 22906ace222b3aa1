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

// True for a file name without its ending whose role alias says the DirectX
// convention ("rock_nor_dx", "rock_NormalDX"); the presets' normals are
// OpenGL's, so such a file's green is flipped.
bool directx_normal_name(std::string_view stem);

}  // namespace varnello::batch
