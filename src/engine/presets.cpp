/*
 * Keeps the table of built-in channel layouts and answers questions about it: lookup by name, the
 * role a channel carries, and the value that stands in for a role without a file. The table is
 * built once, by the first call that needs it, and presets() and find_preset() hand out views into
 * it rather than copies. Role names sit in an array indexed by the enum's value. A preset's own
 * missing values are consulted before the general ones.
 */
#include "engine/presets.h"

#include <algorithm>
#include <utility>

namespace varnello::engine {

namespace {

using R = Role;

constexpr Slot NORMAL_X{R::Normal, Part::NormalX};
constexpr Slot NORMAL_Y{R::Normal, Part::NormalY};

// Built on first use: nothing at static initialisation depends on another file's.
const std::array<Preset, 6>& builtin_presets() {
  static const std::array<Preset, 6> PRESETS = {{
    {"orm", "ORM", "glTF 2.0 occlusion + metallicRoughness, Unreal and Godot ORM",
     {Slot{R::AO}, Slot{R::Roughness}, Slot{R::Metallic}, std::nullopt}, {}, std::nullopt},
    {"ordp", "ORDp", "Unreal, occlusion-roughness-displacement",
     {Slot{R::AO}, Slot{R::Roughness}, Slot{R::Height}, std::nullopt}, {}, std::nullopt},
    {"mra", "MRA", "metallic-roughness-AO", {Slot{R::Metallic}, Slot{R::Roughness}, Slot{R::AO}, std::nullopt}, {}, std::nullopt},
    {"hdrp-mask", "MaskMap", "Unity HDRP mask map",
     {Slot{R::Metallic}, Slot{R::AO}, Slot{R::Detail}, Slot{R::Smoothness}}, {}, std::nullopt},
    {"hdrp-detail", "DetailMap", "Unity HDRP detail map: albedo luma, normal Y, smoothness, normal X (OpenGL)",
     {Slot{R::Albedo}, NORMAL_Y, Slot{R::Smoothness}, NORMAL_X}, {}, std::nullopt},
    // Blue is not read: the same texture goes on the Metallic and Occlusion slots.
    {"urp-metallic", "MetallicSmoothness", "Unity URP Lit channel-packed metallic, occlusion, smoothness",
     {Slot{R::Metallic}, Slot{R::AO}, std::nullopt, Slot{R::Smoothness}}, {}, std::nullopt},
  }};
  return PRESETS;
}

// The index is the enumerator's value, so the order must match Role: Height is 3 and finds
// "height". A role inserted into the enum without its name here shifts the later ones.
constexpr std::array<std::string_view, 8> ROLE_NAMES = {"ao",         "roughness", "metallic", "height",
                                                        "smoothness", "detail",    "albedo",   "normal"};

}  // namespace

std::string_view role_name(Role role) { return ROLE_NAMES[static_cast<std::size_t>(role)]; }

std::optional<Role> find_role(std::string_view name) {
  for (Role role : ROLES) {
    if (role_name(role) == name) return role;
  }
  return std::nullopt;
}

// Null covers both an absent channel and a constant. c must be below 4, as it is not checked; the
// pointer leads into this preset and lives no longer than it.
const Slot* Preset::slot(std::size_t c) const { return channels[c] ? std::get_if<Slot>(&*channels[c]) : nullptr; }

bool Preset::holds(Role role) const {
  for (std::size_t c = 0; c < 4; ++c) {
    if (const Slot* s = slot(c); s && s->role == role) return true;
  }
  return false;
}

std::uint8_t Preset::missing_value(Role role) const {
  const auto it = missing.find(role);
  // The engine:: prefix is needed: inside the class the bare name finds this method, which would
  // call itself without end.
  return it == missing.end() ? engine::missing_value(role) : it->second;
}

// An inverted normal Y reads "1-normal.y" and a constant 128 reads "128".
std::string channel_text(const std::optional<PresetChannel>& channel) {
  if (!channel) return "-";
  if (const auto* value = std::get_if<std::uint8_t>(&*channel)) return std::to_string(*value);
  const Slot& slot = std::get<Slot>(*channel);
  std::string text = slot.invert ? "1-" : "";
  text += role_name(slot.role);
  if (slot.part == Part::NormalX) text += ".x";
  if (slot.part == Part::NormalY) text += ".y";
  return text;
}

bool Preset::uses(Role role) const {
  const std::optional<Role> twin = derived_from(role);
  // One step to the twin is enough, since the pair point at each other: hdrp-mask holds only
  // smoothness, yet a roughness file is of use to it.
  return holds(role) || (twin && holds(*twin));
}

std::span<const Preset> presets() { return builtin_presets(); }

const Preset* find_preset(std::string_view name) {
  for (const Preset& p : builtin_presets()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::uint8_t missing_value(Role role) {
  switch (role) {
    case Role::AO: return 255;         // no occlusion
    case Role::Roughness: return 255;  // fully rough, glTF's default factor 1
    case Role::Metallic: return 0;     // dielectric
    case Role::Height: return 128;     // the middle: no displacement either way
    case Role::Smoothness: return 128;
    case Role::Detail: return 255;     // HDRP applies detail where no mask says otherwise
    case Role::Albedo: return 128;     // the detail map's neutral gray
    case Role::Normal: return 128;     // flat: X and Y 0
  }
  return 0;
}

std::optional<Role> derived_from(Role role) {
  if (role == Role::Smoothness) return Role::Roughness;
  if (role == Role::Roughness) return Role::Smoothness;
  return std::nullopt;
}

}  // namespace varnello::engine
