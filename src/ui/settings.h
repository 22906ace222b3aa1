// The maker's addresses, in one place.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "varnello/version.h"

namespace varnello::ui {

inline constexpr std::string_view VERSION = VARNELLO_VERSION;
// Reserved example names until the maker's real addresses are settled.
inline constexpr std::string_view MAKER_SITE = "https://varnello.example";
inline constexpr std::string_view DISCORD_INVITE = "https://discord.example/invite/varnello";
inline constexpr std::string_view SUPPORT_EMAIL = "support@varnello.example";

// Every link the pages open, by name: "website" and "donate" for the side
// menu, "website", "discord", "support" and "video" for the help page.
inline const std::map<std::string, std::string>& LINKS() {
  static const std::map<std::string, std::string> links = {
      {"website", std::string(MAKER_SITE) + "/en/home-en"},
      {"donate", std::string(MAKER_SITE) + "/en/varnello-en/"},
      {"discord", std::string(DISCORD_INVITE)},
      {"support", std::string(MAKER_SITE) + "/en/contact-infos/"},
      {"video", std::string(MAKER_SITE) + "/en/varnello-en/"},
  };
  return links;
}

}  // namespace varnello::ui
