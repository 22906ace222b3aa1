// Named channel layouts of the engines' packed maps: which role goes into
// which channel, and what a role nobody supplied becomes. The built-ins are
// instances like a studio's own presets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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
  bool invert = false;  // max - value
  friend bool operator==(const Slot&, const Slot&) = default;
};

// An output channel: a role's slot, or a constant 8-bit value (scaled by
// 257 at 16 bits).
using PresetChannel = std::variant<Slot, std::uint8_t>;

struct Preset {
  std::string name;         // "orm", "hdrp-mask", ...
  std::string suffix;       // file name suffix: ORM, ORDp, MRA, MaskMap, MetallicSmoothness
  std::string description;  // what engines read it, for --list-presets
  // What each output channel holds, R G B A. An R, G or B channel without
  // one is not read by the engine and is 0; no A: an RGB map.
  std::array<std::optional<PresetChannel>, 4> channels;
  std::map<Role, std::uint8_t> missing;  // a missing role's value where it is not missing_value(role)
  std::optional<int> depth;               // the bits it is packed at unless --depth says

  bool has_alpha() const { return channels[3].has_value(); }
  // The role slot of channel c, or null for a constant or no channel.
  const Slot* slot(std::size_t c) const;
  // True when a channel takes the role, or the role it derives from.
  bool uses(Role role) const;
  bool holds(Role role) const;  // a channel takes the role itself
  // The 8-bit value a role takes when no file is given for it and it
  // cannot be derived from its twin.
  std::uint8_t missing_value(Role role) const;
};

std::span<const Preset> presets();
const Preset* find_preset(std::string_view name);

// "ao", "1-roughness", "normal.y", "0": a channel as presets are written;
// "-" for no alpha channel.
std::string channel_text(const std::optional<PresetChannel>& channel);

// The built-in 8-bit value of a role with no file that cannot be derived
// from another role (smoothness and roughness are each other's inverse).
// A missing normal map is flat: both its components are 128.
std::uint8_t missing_value(Role role);

// The role whose inverse stands in for `role` when it has no file:
// smoothness and roughness are each other's inverse; nullopt for the rest.
std::optional<Role> derived_from(Role role);

}  // namespace varnello::engine
