#include "engine/presets.h"

#include <algorithm>

namespace varnello::engine {

namespace {

using R = Role;

constexpr std::array<Preset, 5> PRESETS = {{
    {"orm", "ORM", "glTF 2.0 occlusion + metallicRoughness, Unreal and Godot ORM",
     {R::AO, R::Roughness, R::Metallic, std::nullopt}},
    {"ordp", "ORDp", "Unreal, occlusion-roughness-displacement", {R::AO, R::Roughness, R::Height, std::nullopt}},
    {"mra", "MRA", "metallic-roughness-AO", {R::Metallic, R::Roughness, R::AO, std::nullopt}},
    {"hdrp-mask", "MaskMap", "Unity HDRP mask map", {R::Metallic, R::AO, R::Detail, R::Smoothness}},
    {"urp-metallic", "MetallicSmoothness", "Unity URP/Built-in metallic + smoothness",
     {R::Metallic, R::Metallic, R::Metallic, R::Smoothness}},
}};

constexpr std::array<std::string_view, 6> ROLE_NAMES = {"ao", "roughness", "metallic", "height", "smoothness", "detail"};

}  // namespace

std::string_view role_name(Role role) { return ROLE_NAMES[static_cast<std::size_t>(role)]; }

std::optional<Role> find_role(std::string_view name) {
  for (Role role : ROLES) {
    if (role_name(role) == name) return role;
  }
  return std::nullopt;
}

bool Preset::uses(Role role) const {
  const auto has = [&](Role r) { return std::find(channels.begin(), channels.end(), r) != channels.end(); };
  // Smoothness and roughness are each other's inverse: a slot for one takes the other.
  return has(role) || (role == Role::Roughness && has(Role::Smoothness)) ||
         (role == Role::Smoothness && has(Role::Roughness));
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
    case Role::Detail: return 0;       // no detail map applied
  }
  return 0;
}

std::optional<Role> derived_from(Role role) {
  if (role == Role::Smoothness) return Role::Roughness;
  if (role == Role::Roughness) return Role::Smoothness;
  return std::nullopt;
}

}  // namespace varnello::engine
