/*
 * Maps the endings of texture file names to roles by a fixed table of aliases. Lookups go through
 * find_alias, which compares the whole text with each entry in any letter case; role_named
 * searches the role names instead. directx_normal_name tries the endings of a longer name against
 * the same table.
 */
#include "batch/roles.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace varnello::batch {

namespace {

// The texts must be lower case, since a lookup lowers only the name it is given; an entry with a
// capital would never match.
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
    {"albedo", Role::Albedo},
    {"basecolor", Role::Albedo},
    {"normal", Role::Normal},
    {"nrm", Role::Normal},
    {"nor", Role::Normal},
    {"nor_gl", Role::Normal},
    {"normalgl", Role::Normal},
    {"nor_dx", Role::Normal, true},
    {"normaldx", Role::Normal, true},
};

// The result points into the static table, so it stays valid for the whole run.
const Alias* find_alias(std::string_view alias) {
  for (const Alias& a : ALIASES) {
    if (equal_in_any_case(alias, a.text)) return &a;
  }
  return nullptr;
}

}  // namespace

std::span<const Alias> builtin_aliases() { return ALIASES; }

bool equal_in_any_case(std::string_view text, std::string_view lower) {
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  const auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // The sizes are compared first because std::equal would otherwise read past the end of a shorter
  // `lower`.
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [&](char x, char y) { return low(x) == y; });
}

std::optional<Role> role_for_alias(std::string_view alias) {
  const Alias* a = find_alias(alias);
  return a ? std::optional<Role>(a->role) : std::nullopt;
}

std::optional<Role> role_named(std::string_view name) {
  for (const Role r : ROLES) {
    if (equal_in_any_case(name, role_name(r))) return r;
  }
  return std::nullopt;
}

bool directx_normal_name(std::string_view stem) {
  // Goes from left to right, so longer endings are tried first: in "rock_nor_dx" the separator at
  // 4 gives "nor_dx", which is in the table. The bounds leave at least one character before the
  // separator and one after it.
  for (std::size_t i = 1; i + 1 < stem.size(); ++i) {
    if (std::string_view("_-. ").find(stem[i]) != std::string_view::npos) {
      // The first ending that is an alias decides, even when its answer is false.
      if (const Alias* a = find_alias(stem.substr(i + 1))) return a->directx;
    }
  }
  return false;
}

}  // namespace varnello::batch
