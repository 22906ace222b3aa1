/*
 * Reads and writes the size texts of the command line. Both sides of WxH and the --max-size number
 * go through side(), so they share one range, and size_option_text writes the form
 * parse_size_option reads.
 */
#include "cli/size_option.h"

#include <algorithm>
#include <charconv>

#include "engine/packer.h"

namespace varnello::cli {

namespace {

// Digits only, no sign or space, 1..MAX_SIDE.
std::optional<int> side(std::string_view text) {
  // Five digits are at most 99999, which fits an int, so from_chars below can't fail and its
  // result needs no check.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  if (v < 1 || v > MAX_SIDE) return std::nullopt;
  return v;
}

}  // namespace

std::vector<std::string> size_option_names() {
  std::vector<std::string> names;
  for (const std::string& option : engine::build_resolutions()) {
    if (const auto size = engine::parse_resolution(option)) names.push_back(size_option_text(size));
  }
  return names;
}

std::optional<std::optional<Size>> parse_size_option(std::string_view text) {
  // Left empty for unreadable text; emplace() without a size means "default".
  std::optional<std::optional<Size>> parsed;
  if (text == "default") {
    parsed.emplace();
    return parsed;
  }
  const auto x = text.find('x');
  if (x == std::string_view::npos) return parsed;
  // A second x lands in the height and fails: 512x512x2 is refused.
  const auto w = side(text.substr(0, x)), h = side(text.substr(x + 1));
  if (w && h) parsed.emplace(Size{*w, *h});
  return parsed;
}

std::string size_option_text(std::optional<Size> size) {
  if (!size) return "default";
  return std::to_string(size->width) + "x" + std::to_string(size->height);
}

std::optional<int> parse_max_size(std::string_view text) { return side(text); }

}  // namespace varnello::cli
