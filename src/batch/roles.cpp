#include "batch/roles.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace varnello::batch {

namespace {

constexpr Alias ALIASES[] = {
    {"ao", Role::AO},
    {"occlusion", Role::AO},
    {"ambientocclusion", Role::AO},
    {"ambient_occlusion", Role::AO},
    {"mixed_ao", Role::AO},  // a painting application's AO mixed with the baked one
    {"roughness", Role::Roughness},
    {"rough", Role::Roughness},
    {"metallic", Role::Metallic},
    {"metalness", Role::Metallic},
    {"metal", Role::Metallic},
    {"height", Role::Height},
    {"displacement", Role::Height},
    {"disp", Role::Height},
    {"smoothness", Role::Smoothness},
    {"smooth", Role::Smoothness},
    {"gloss", Role::Smoothness},
    {"glossiness", Role::Smoothness},
    {"detail", Role::Detail},
    {"detailmask", Role::Detail},
};

}  // namespace

std::span<const Alias> builtin_aliases() { return ALIASES; }

bool equal_in_any_case(std::string_view text, std::string_view lower) {
  const auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [&](char x, char y) { return low(x) == y; });
}

std::optional<Role> role_for_alias(std::string_view alias) {
  for (const Alias& a : ALIASES) {
    if (equal_in_any_case(alias, a.text)) return a.role;
  }
  return std::nullopt;
}

std::optional<Role> role_named(std::string_view name) {
  for (const Role r : ROLES) {
    if (equal_in_any_case(name, role_name(r))) return r;
  }
  return std::nullopt;
}

}  // namespace varnello::batch
