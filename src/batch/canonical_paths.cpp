/*
 * Resolves a file's folder through a cache and appends the name, leaving links and names such as
 * ".." to a full resolution.
 */
#include "batch/canonical_paths.h"

#include <sys/stat.h>

namespace varnello::batch {

namespace fs = std::filesystem;

fs::path CanonicalPaths::of(const fs::path& path, std::error_code& error) {
  error.clear();
  const fs::path name = path.filename();
  struct stat st {};
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (link || name.empty() || name == "." || name == "..") return fs::weakly_canonical(fs::absolute(path), error);
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto it = folders_.find(dir);
  if (it == folders_.end()) {
    fs::path resolved = fs::weakly_canonical(fs::absolute(dir), error);
    // A failed folder is not cached, so the next file in it tries again.
    if (error) return {};
    it = folders_.emplace(dir, std::move(resolved)).first;
  }
  return it->second / name;
}

}  // namespace varnello::batch
