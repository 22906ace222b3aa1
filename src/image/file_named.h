// Errors about a file say which file: 'path': what went wrong.
#pragma once

#include <filesystem>
#include <string>

#include "image/codec.h"

namespace varnello::image::detail {

inline std::string describe(const std::filesystem::path& path) {
  std::string text = path.string();
  text.insert(text.begin(), '\'');
  text.push_back('\'');
  return text;
}

// Runs one step on a file's bytes; failures name the file.
template <class Step>
auto with_file_named(const std::filesystem::path& path, Step step) {
  try {
    return step();
  } catch (const UnsupportedModeError& e) {
    throw UnsupportedModeError(describe(path) + ": " + e.what());
  } catch (const ImageError& e) {
    throw ImageError(describe(path) + ": " + e.what());
  }
}

}  // namespace varnello::image::detail
