// Paths made absolute with symbolic links and dots resolved, as
// fs::weakly_canonical gives them, for many files in few folders: each
// folder is resolved once, each file costs one lstat (a link is resolved in
// full), or none when a folder listing has already said it is no link, and
// a file asked for again costs a lookup. Relative paths are taken from the
// current folder, also where none of their parts exists yet.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "batch/text_hash.h"

namespace varnello::batch {

class CanonicalPaths {
 public:
  // As fs::weakly_canonical(fs::absolute(path), error).
  std::filesystem::path of(const std::filesystem::path& path, std::error_code& error);

  // The same as text, valid as long as this object. `listed_not_link`: the
  // path came from a folder listing whose entry is not a symbolic link.
  const std::string& text_of(const std::filesystem::path& path, std::error_code& error, bool listed_not_link = false);

  // The same for a file a folder listing has shown not to be a symbolic
  // link, with its folder as parent_path() gives it (a part of `path`).
  const std::string& text_of_listed(const std::string& path, std::string_view folder, std::error_code& error);

  // The name a folder listing gave `path`, or null; changes nothing, so
  // threads may ask at once while nothing is added.
  const std::string* listed_text(const std::filesystem::path& path) const { return listed(path); }

  // A folder's resolved name, or a file's, made elsewhere as this class
  // would make it (on another thread); one already known keeps its name.
  void add_folder(std::string_view folder, std::string resolved);
  // A listed folder's files' resolved names, by name; the names handed
  // out from `names` stay valid.
  void add_listed(std::string_view folder, TextMap<std::string> names);

 private:
  // path's name in its folder resolved, kept under path.
  const std::string& in_folder(const std::string& path, std::string_view folder, std::string_view name,
                               std::error_code& error);

  // A name handed out stays where it is as more are added.
  TextMap<std::string> folders_;
  TextMap<std::string> files_;
  TextMap<TextMap<std::string>> listed_;  // by folder as parent_path() names it, then by name
  std::deque<TextMap<std::string>> kept_;  // names of a folder listed twice, not merged
  // A file add_listed named, or null.
  const std::string* listed(const std::filesystem::path& path) const;
};

}  // namespace varnello::batch
