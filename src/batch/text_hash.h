// Maps keyed by text that can be looked up with a view of it, so a lookup
// builds no string.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varnello::batch {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Node-based: an element stays where it is as more are added.
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

}  // namespace varnello::batch
