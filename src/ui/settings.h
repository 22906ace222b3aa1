// The maker's addresses, in one place.
#pragma once

#include <string_view>

namespace varnello::ui {

inline constexpr std::string_view VERSION = VARNELLO_VERSION;
// Reserved example names until the maker's real addresses are settled.
inline constexpr std::string_view MAKER_SITE = "https://varnello.example";
inline constexpr std::string_view DISCORD_INVITE = "https://discord.example/invite/varnello";
inline constexpr std::string_view SUPPORT_EMAIL = "support@varnello.example";

}  // namespace varnello::ui
