// The file endings the converter and varnello-pack take in and export to,
// compared exactly: letter case matters.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace varnello::image {

inline constexpr std::array<std::string_view, 6> TYPES = {".jpg", ".jpeg", ".png", ".bmp", ".tga", ".tiff"};

inline bool has_accepted_ending(std::string_view path) {
  return std::any_of(TYPES.begin(), TYPES.end(), [&](std::string_view t) { return path.ends_with(t); });
}

}  // namespace varnello::image
