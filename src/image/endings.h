// The file endings the converter and varnello-pack take in and export to,
// compared exactly: letter case matters. They are the format table's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "image/formats.h"

namespace varnello::image {

constexpr std::size_t ending_count() {
  std::size_t count = 0;
  for (const FormatRow& row : FORMATS) count += row.endings.size();
  return count;
}

// Every row's endings, in the table's order.
inline constexpr std::array<std::string_view, ending_count()> TYPES = [] {
  std::array<std::string_view, ending_count()> types{};
  std::size_t i = 0;
  for (const FormatRow& row : FORMATS) {
    for (std::string_view ending : row.endings) types[i++] = ending;
  }
  return types;
}();

inline bool has_accepted_ending(std::string_view path) {
  return std::any_of(TYPES.begin(), TYPES.end(), [&](std::string_view t) { return path.ends_with(t); });
}

}  // namespace varnello::image
