// The output size as the command lines take it: "default" or "WxH", any
// size up to MAX_SIDE on a side; and --max-size N.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/raster.h"

namespace varnello::cli {

inline constexpr int MAX_SIDE = 16384;

// The page's fixed sizes as "WxH", the examples the help names.
std::vector<std::string> size_option_names();

// The size a -s text names: an inner nullopt for "default" (the smallest
// source's size), an outer nullopt for a text that names no size.
std::optional<std::optional<Size>> parse_size_option(std::string_view text);

// The text parse_size_option reads back: "default" or "WxH".
std::string size_option_text(std::optional<Size> size);

// --max-size N: 1..MAX_SIDE, else nullopt.
std::optional<int> parse_max_size(std::string_view text);

}  // namespace varnello::cli
