// Named channel layouts of the engines' packed maps: which role goes into
// which channel, and what a role nobody supplied becomes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace varnello::engine {

enum class Role { AO, Roughness, Metallic, Height, Smoothness, Detail, Albedo, Normal };

inline constexpr std::array<Role, 8> ROLES = {Role::AO,         Role::Roughness, Role::Metallic, Role::Height,
                                              Role::Smoothness, Role::Detail,    Role::Albedo,   Role::Normal};

// "ao", "roughness", ...: the role's option name without its dashes.
std::string_view role_name(Role role);
std::optional<Role> find_role(std::string_view name);

// What of a role's file a channel takes: its gray value (the luma of a
// colour file), or one component of a tangent-space normal map.
enum class Part { Value, NormalX, NormalY };

struct Slot {
  Role role;
  Part part = Part::Value;
  friend constexpr bool operator==(const Slot&, const Slot&) = default;
};

struct Preset {
  std::string_view name;         // "orm", "hdrp-mask", ...
  std::string_view suffix;       // file name suffix: ORM, ORDp, MRA, MaskMap, MetallicSmoothness
  std::string_view description;  // what engines read it, for --list-presets
  // What each output channel holds, R G B A. An R, G or B channel without a
  // slot is not read by the engine and is 0; no A slot: an RGB map.
  std::array<std::optional<Slot>, 4> channels;

  bool has_alpha() const { return channels[3].has_value(); }
  // True when a channel takes the role, or the role it derives from.
  bool uses(Role role) const;
  bool holds(Role role) const;  // a channel takes the role itself
};

std::span<const Preset> presets();
const Preset* find_preset(std::string_view name);

// The 8-bit value a role takes when no file is given for it and it cannot
// be derived from another role (smoothness and roughness are each other's
// inverse). A missing normal map is flat: both its components are 128.
std::uint8_t missing_value(Role role);

// The role whose inverse stands in for `role` when it has no file:
// smoothness and roughness are each other's inverse; nullopt for the rest.
std::optional<Role> derived_from(Role role);

}  // namespace varnello::engine
