/*
 * Resolves file paths to absolute ones free of links, doing the costly work once per folder. A
 * path is looked up first among the names added from folder listings, then among those resolved
 * before; only then is its folder resolved and the file's name appended. Results are handed out as
 * references into the maps, so entries must not be erased or replaced while the object lives.
 */
#include "batch/canonical_paths.h"

#include <sys/stat.h>

#include "batch/folder_and_name.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

// Gives the functions returning a reference something to refer to on failure; callers must test
// the error code.
const std::string NONE;

}  // namespace

fs::path CanonicalPaths::of(const fs::path& path, std::error_code& error) {
  const std::string& text = text_of(path, error);
  return error ? fs::path() : fs::path(text);
}

const std::string& CanonicalPaths::text_of(const fs::path& path, std::error_code& error, bool listed_not_link) {
  error.clear();
  if (const std::string* named = listed(path)) return *named;
  if (const auto known = files_.find(path.native()); known != files_.end()) return known->second;
  const fs::path name = path.filename();
  bool link = false;
  if (!listed_not_link) {
    // A failed lstat counts as no link, so a file that does not exist yet is still named through
    // its folder.
    struct stat st {};
    link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // A link, a trailing slash, "." or ".." cannot be resolved by appending the name to the folder,
  // so the whole path is.
  if (link || name.empty() || name == "." || name == "..") {
    std::string resolved = fs::weakly_canonical(fs::absolute(path), error).native();
    if (error) return NONE;
    return files_.emplace(path.native(), std::move(resolved)).first->second;
  }
  return in_folder(path.native(), path.parent_path().native(), name.native(), error);
}

const std::string& CanonicalPaths::text_of_listed(const std::string& path, std::string_view folder,
                                                  std::error_code& error) {
  error.clear();
  if (const std::string* named = listed(path)) return *named;
  if (const auto known = files_.find(path); known != files_.end()) return known->second;
  // "tex/a.png" in "tex" leaves "/a.png", then "a.png"; in the root folder "/" no slash is left to
  // strip.
  std::string_view name = std::string_view(path).substr(folder.size());
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return in_folder(path, folder, name, error);
}

void CanonicalPaths::add_folder(std::string_view folder, std::string resolved) {
  // An empty folder is stored as ".", the key in_folder looks for.
  folders_.try_emplace(std::string(folder.empty() ? std::string_view(".") : folder), std::move(resolved));
}

void CanonicalPaths::add_listed(std::string_view folder, TextMap<std::string> names) {
  auto [at, fresh] = listed_.try_emplace(std::string(folder));
  if (fresh) {
    at->second = std::move(names);
    return;
  }
  // The same folder listed again: its nodes move over, and those it
  // already had stay with the ones handed out.
  at->second.merge(names);
  if (!names.empty()) kept_.push_back(std::move(names));
}

const std::string* CanonicalPaths::listed(const fs::path& path) const {
  return with_folder_and_name(path, [&](std::string_view folder, std::string_view name) -> const std::string* {
    const auto in = listed_.find(folder);
    if (in == listed_.end()) return nullptr;
    const auto file = in->second.find(name);
    return file == in->second.end() ? nullptr : &file->second;
  });
}

const std::string& CanonicalPaths::in_folder(const std::string& path, std::string_view folder, std::string_view name,
                                             std::error_code& error) {
  const std::string_view dir = folder.empty() ? std::string_view(".") : folder;
  auto it = folders_.find(dir);
  if (it == folders_.end()) {
    // A failure is not remembered, so the folder's next file tries again.
    fs::path resolved = fs::weakly_canonical(fs::absolute(dir), error);
    if (error) return NONE;
    it = folders_.emplace(std::string(dir), std::move(resolved).native()).first;
  }
  std::string resolved = it->second;
  // The root already ends in a slash; a second would give "//a.png".
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  resolved += name;
  return files_.emplace(path, std::move(resolved)).first->second;
}

}  // namespace varnello::batch
