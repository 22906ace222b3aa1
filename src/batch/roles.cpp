#include "batch/roles.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace varnello::batch {

namespace {

struct Alias {
  std::string_view text;
  Role role;
};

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

std::optional<Role> role_for_alias(std::string_view alias) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (const Alias& a : ALIASES) {
    if (a.text.size() == alias.size() &&
        std::equal(alias.begin(), alias.end(), a.text.begin(), [&](char x, char y) { return lower(x) == y; })) {
      return a.role;
    }
  }
  return std::nullopt;
}

}  // namespace varnello::batch
