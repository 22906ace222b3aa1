// Paths as text that normalising leaves as they are, so the text itself can
// stand for the path without walking its parts.
#pragma once

#include <algorithm>
#include <string_view>

namespace varnello::batch {

// A relative path with no empty, "." or ".." part and no separator at
// either end: "a/b", not "a//b", "./a" or "a/".
inline bool plain_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The same, or the same after one leading separator: what lexically_normal
// gives back unchanged.
inline bool plainly_normal_path(std::string_view text) {
  if (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return plain_relative_path(text);
}

}  // namespace varnello::batch
