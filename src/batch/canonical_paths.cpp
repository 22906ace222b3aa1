#include "batch/canonical_paths.h"

#include <sys/stat.h>

namespace varnello::batch {

namespace fs = std::filesystem;

fs::path CanonicalPaths::of(const fs::path& path, std::error_code& error) {
  const std::string& text = text_of(path, error);
  return error ? fs::path() : fs::path(text);
}

const std::string& CanonicalPaths::text_of(const fs::path& path, std::error_code& error, bool listed_not_link) {
  error.clear();
  if (const auto known = files_.find(path.native()); known != files_.end()) return known->second;
  static const std::string none;
  const fs::path name = path.filename();
  bool link = false;
  if (!listed_not_link) {
    struct stat st {};
    link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  std::string resolved;
  if (link || name.empty() || name == "." || name == "..") {
    resolved = fs::weakly_canonical(fs::absolute(path), error).native();
  } else {
    const fs::path parent = path.parent_path();
    const std::string dir = parent.empty() ? std::string(".") : parent.native();
    auto it = folders_.find(dir);
    if (it == folders_.end()) {
      fs::path folder = fs::weakly_canonical(fs::absolute(dir), error);
      if (error) return none;
      it = folders_.emplace(dir, std::move(folder).native()).first;
    }
    resolved = it->second;
    if (resolved.empty() || resolved.back() != '/') resolved += '/';
    resolved += name.native();
  }
  if (error) return none;
  return files_.emplace(path.native(), std::move(resolved)).first->second;
}

}  // namespace varnello::batch
