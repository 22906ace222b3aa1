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

// What parent_path() and filename() give for a plainly normal path, as
// views of its text; false for any other path.
inline bool split_plain_path(std::string_view text, std::string_view& folder, std::string_view& name) {
  if (!plainly_normal_path(text)) return false;
  const std::size_t slash = text.rfind('/');
  folder = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash == 0 ? 1 : slash);
  name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  return true;
}

}  // namespace varnello::batch
