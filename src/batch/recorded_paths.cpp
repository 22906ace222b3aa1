#include "batch/recorded_paths.h"

namespace varnello::batch {

namespace fs = std::filesystem;

std::string recorded_path(const fs::path& input, const fs::path& output) {
  const fs::path dir = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  return fs::absolute(input).lexically_normal().lexically_relative(fs::absolute(dir).lexically_normal()).string();
}

std::string RecordedPaths::of(const fs::path& input, const fs::path& output) {
  const fs::path name = input.filename();
  const fs::path folder = input.parent_path();
  // A name that normalising could change, or no folder to share, the plain way.
  if (name.empty() || name == "." || name == ".." || folder.empty()) return recorded_path(input, output);
  std::string key = folder.native();
  key += '\0';
  key += output.parent_path().native();
  auto it = folders_.find(key);
  if (it == folders_.end()) {
    // The folder's own name, relative to the output's folder.
    it = folders_.emplace(std::move(key), fs::path(recorded_path(folder / "x", output)).parent_path()).first;
  }
  return it->second.empty() ? name.string() : (it->second / name).string();
}

}  // namespace varnello::batch
