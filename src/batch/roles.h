// The roles a texture map plays in a set, and the names files use for them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "engine/presets.h"

namespace varnello::batch {

using engine::Role;
using engine::role_name;
using engine::ROLES;

struct Alias {
  std::string_view text;  // lower case
  Role role;
  bool directx = false;  // a normal map of the DirectX convention (green down)
};

// The names files end in for each role, built in; a studio file adds and removes some.
std::span<const Alias> builtin_aliases();

// The role a name ending means ("AO", "Gloss", "ambient_occlusion"), letters
// in any case, among the built-in aliases.
std::optional<Role> role_for_alias(std::string_view alias);

// The role a role's name ("ao", "roughness") names, letters in any case.
std::optional<Role> role_named(std::string_view name);

// Letters compared in any case, `lower` already lower case.
bool equal_in_any_case(std::string_view text, std::string_view lower);

// True for a file name without its ending whose role alias says the DirectX
// convention ("rock_nor_dx", "rock_NormalDX"); the presets' normals are
// OpenGL's, so such a file's green is flipped.
bool directx_normal_name(std::string_view stem);

}  // namespace varnello::batch
