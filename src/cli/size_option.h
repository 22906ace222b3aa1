// The output size as the command lines take it: "default" or "WxH".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/raster.h"

namespace varnello::cli {

// The sizes -s accepts besides "default": the page's fixed sizes, "WxH".
std::vector<std::string> size_option_names();

// The size a -s text names: an inner nullopt for "default" (the smallest
// source's size), an outer nullopt for a text that names no size.
std::optional<std::optional<Size>> parse_size_option(std::string_view text);

// The text parse_size_option reads back: "default" or "WxH".
std::string size_option_text(std::optional<Size> size);

}  // namespace varnello::cli
