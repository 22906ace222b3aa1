#include "batch/roles.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace varnello::batch {

namespace {

struct Alias {
  std::string_view text;
  Role role;
  bool directx = false;  // a normal map of the DirectX convention (green down)
};

constexpr Alias ALIASES[] = {
    {"ao", Role::AO},
    {"occlusion", Role::AO},
    {"ambientocclusion", Role::AO},
    {"ambient_occlusion", Role::AO},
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

const Alias* find_alias(std::string_view alias) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (const Alias& a : ALIASES) {
    if (a.text.size() == alias.size() &&
        std::equal(alias.begin(), alias.end(), a.text.begin(), [&](char x, char y) { return lower(x) == y; })) {
      return &a;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Role> role_for_alias(std::string_view alias) {
  const Alias* a = find_alias(alias);
  return a ? std::optional<Role>(a->role) : std::nullopt;
}

bool directx_normal_name(std::string_view stem) {
  for (std::size_t i = 1; i + 1 < stem.size(); ++i) {
    if (std::string_view("_-. ").find(stem[i]) != std::string_view::npos) {
      if (const Alias* a = find_alias(stem.substr(i + 1))) return a->directx;
    }
  }
  return false;
}

}  // namespace varnello::batch
