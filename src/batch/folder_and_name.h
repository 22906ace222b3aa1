// A path as a folder listing names it: its folder's text, as parent_path()
// gives it, and its name.
#pragma once

#include <filesystem>
#include <string_view>

namespace varnello::batch {

// Calls f(folder, name): "dir/name" is split where parent_path() would,
// without making a path; anything else asks parent_path().
template <class F>
auto with_folder_and_name(const std::filesystem::path& path, F&& f) {
  const std::string& text = path.native();
  const auto slash = text.rfind('/');
  if (slash != std::string::npos && slash > 0 && text[slash - 1] != '/' && slash + 1 < text.size()) {
    return f(std::string_view(text).substr(0, slash), std::string_view(text).substr(slash + 1));
  }
  const std::filesystem::path parent = path.parent_path(), name = path.filename();
  return f(std::string_view(parent.native()), std::string_view(name.native()));
}

}  // namespace varnello::batch
