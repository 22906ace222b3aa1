#include "engine/presets.h"

#include <algorithm>

namespace varnello::engine {

namespace {

using R = Role;

constexpr Slot NORMAL_X{R::Normal, Part::NormalX};
constexpr Slot NORMAL_Y{R::Normal, Part::NormalY};

constexpr std::array<Preset, 6> PRESETS = {{
    {"orm", "ORM", "glTF 2.0 occlusion + metallicRoughness, Unreal and Godot ORM",
     {Slot{R::AO}, Slot{R::Roughness}, Slot{R::Metallic}, std::nullopt}},
    {"ordp", "ORDp", "Unreal, occlusion-roughness-displacement",
     {Slot{R::AO}, Slot{R::Roughness}, Slot{R::Height}, std::nullopt}},
    {"mra", "MRA", "metallic-roughness-AO", {Slot{R::Metallic}, Slot{R::Roughness}, Slot{R::AO}, std::nullopt}},
    {"hdrp-mask", "MaskMap", "Unity HDRP mask map",
     {Slot{R::Metallic}, Slot{R::AO}, Slot{R::Detail}, Slot{R::Smoothness}}},
    {"hdrp-detail", "DetailMap", "Unity HDRP detail map: albedo luma, normal Y, smoothness, normal X (OpenGL)",
     {Slot{R::Albedo}, NORMAL_Y, Slot{R::Smoothness}, NORMAL_X}},
    // Blue is not read: the same texture goes on the Metallic and Occlusion slots.
    {"urp-metallic", "MetallicSmoothness", "Unity URP Lit channel-packed metallic, occlusion, smoothness",
     {Slot{R::Metallic}, Slot{R::AO}, std::nullopt, Slot{R::Smoothness}}},
}};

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

bool Preset::holds(Role role) const {
  return std::any_of(channels.begin(), channels.end(), [&](const std::optional<Slot>& s) { return s && s->role == role; });
}

bool Preset::uses(Role role) const {
  const std::optional<Role> twin = derived_from(role);
  return holds(role) || (twin && holds(*twin));
}

std::span<const Preset> presets() { return PRESETS; }

const Preset* find_preset(std::string_view name) {
  for (const Preset& p : PRESETS) {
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
