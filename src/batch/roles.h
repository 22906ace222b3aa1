// The roles a texture map plays in a set, and the names files use for them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace varnello::batch {

enum class Role { AO, Roughness, Metallic, Height, Smoothness, Detail };

inline constexpr std::array<Role, 6> ROLES = {Role::AO,         Role::Roughness, Role::Metallic,
                                              Role::Height,     Role::Smoothness, Role::Detail};

// "ao", "roughness", ...: how reports and plans name a role.
std::string_view role_name(Role role);

// The role a name ending means ("AO", "Gloss", "ambient_occlusion"), letters in any case.
std::optional<Role> role_for_alias(std::string_view alias);

}  // namespace varnello::batch
