// Named channel layouts of the engines' packed maps: which role goes into
// which channel, and what a role nobody supplied becomes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace varnello::engine {

enum class Role { AO, Roughness, Metallic, Height, Smoothness, Detail };

inline constexpr std::array<Role, 6> ROLES = {Role::AO,     Role::Roughness,  Role::Metallic,
                                              Role::Height, Role::Smoothness, Role::Detail};

// "ao", "roughness", ...: the role's option name without its dashes.
std::string_view role_name(Role role);
std::optional<Role> find_role(std::string_view name);

struct Preset {
  std::string_view name;         // "orm", "hdrp-mask", ...
  std::string_view suffix;       // file name suffix: ORM, ORDp, MRA, MaskMap, MetallicSmoothness
  std::string_view description;  // what engines read it, for --list-presets
  // The role of each output channel, R G B A; no A role: an RGB map.
  std::array<std::optional<Role>, 4> channels;

  bool has_alpha() const { return channels[3].has_value(); }
  bool uses(Role role) const;
};

std::span<const Preset> presets();
const Preset* find_preset(std::string_view name);

// The 8-bit value a role takes when no file is given for it and it cannot
// be derived from another role (smoothness and roughness are each other's
// inverse).
std::uint8_t missing_value(Role role);

// The role whose inverse stands in for `role` when it has no file:
// smoothness and roughness are each other's inverse; nullopt for the rest.
std::optional<Role> derived_from(Role role);

}  // namespace varnello::engine
