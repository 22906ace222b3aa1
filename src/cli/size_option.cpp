#include "cli/size_option.h"

#include "engine/packer.h"

namespace varnello::cli {

std::vector<std::string> size_option_names() {
  std::vector<std::string> names;
  for (const std::string& option : engine::build_resolutions()) {
    if (const auto size = engine::parse_resolution(option)) names.push_back(size_option_text(size));
  }
  return names;
}

std::optional<std::optional<Size>> parse_size_option(std::string_view text) {
  if (text == "default") return std::optional<Size>{};
  for (const std::string& option : engine::build_resolutions()) {
    const auto size = engine::parse_resolution(option);
    if (size && size_option_text(size) == text) return size;
  }
  return std::nullopt;
}

std::string size_option_text(std::optional<Size> size) {
  if (!size) return "default";
  return std::to_string(size->width) + "x" + std::to_string(size->height);
}

}  // namespace varnello::cli
