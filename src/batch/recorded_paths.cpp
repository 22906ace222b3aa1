#include "batch/recorded_paths.h"

namespace varnello::batch {

namespace fs = std::filesystem;

std::string recorded_path(const fs::path& input, const fs::path& output) {
  const fs::path dir = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  return fs::absolute(input).lexically_normal().lexically_relative(fs::absolute(dir).lexically_normal()).string();
}

std::string RecordedPaths::of(const fs::path& input, const fs::path& output) {
  // Split as text: the name after the last separator, the folders before it.
  const std::string_view in = input.native(), out = output.native();
  const std::size_t in_slash = in.rfind('/');
  const std::string_view name = in_slash == std::string_view::npos ? in : in.substr(in_slash + 1);
  // A name that normalising could change, or no folder to share, the plain way.
  if (in_slash == std::string_view::npos || name.empty() || name == "." || name == "..") {
    return recorded_path(input, output);
  }
  const std::size_t out_slash = out.rfind('/');
  std::string key(in.substr(0, in_slash + 1));
  key += '\0';
  if (out_slash != std::string_view::npos) key += out.substr(0, out_slash + 1);
  auto it = folders_.find(key);
  if (it == folders_.end()) {
    // The folder's own name, relative to the output's folder: what a file
    // "x" in it is recorded as, less the "x".
    std::string rel = recorded_path(fs::path(in.substr(0, in_slash + 1)) / "x", output);
    rel.resize(rel.size() > 1 ? rel.size() - 2 : 0);
    it = folders_.emplace(std::move(key), std::move(rel)).first;
  }
  if (it->second.empty()) return std::string(name);
  std::string recorded = it->second;
  recorded += '/';
  recorded += name;
  return recorded;
}

}  // namespace varnello::batch
