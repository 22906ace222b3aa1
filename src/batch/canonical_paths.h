// Paths made absolute with symbolic links and dots resolved, as
// fs::weakly_canonical gives them, for many files in few folders: each
// folder is resolved once, each file costs one lstat (a link is resolved in
// full). Relative paths are taken from the current folder, also where none
// of their parts exists yet.
#pragma once

#include <filesystem>
#include <map>
#include <system_error>

namespace varnello::batch {

class CanonicalPaths {
 public:
  // As fs::weakly_canonical(fs::absolute(path), error).
  std::filesystem::path of(const std::filesystem::path& path, std::error_code& error);

 private:
  std::map<std::filesystem::path, std::filesystem::path> folders_;
};

}  // namespace varnello::batch
