#include "batch/discovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "batch/canonical_paths.h"
#include "batch/plain_path.h"

namespace varnello::batch {

namespace fs = std::filesystem;

std::optional<RoleFileName> match_role_file(std::string_view stem) {
  // Leftmost separator first: the longest alias wins, so "rock_ambient_occlusion"
  // is the set "rock", not "rock_ambient".
  for (std::size_t i = 1; i + 1 < stem.size(); ++i) {
    if (std::string_view("_-. ").find(stem[i]) == std::string_view::npos) continue;
    if (auto role = role_for_alias(stem.substr(i + 1))) return RoleFileName{std::string(stem.substr(0, i)), *role};
  }
  return std::nullopt;
}

std::string TextureSet::key() const {
  // Most sets lie in plain folders under their root: the rest of the
  // folder's text is the relative path, with no path walked.
  const std::string_view d = dir.native(), r = root.native();
  if (!r.empty() && d.size() > r.size() && d.starts_with(r)) {
    std::string_view rest = d.substr(r.size());
    const bool at_separator = r.back() == '/' || rest.front() == '/';
    if (rest.front() == '/') rest.remove_prefix(1);
    if (at_separator && plain_relative_path(rest)) return std::string(rest) + "/" + name;
  }
  const fs::path below = dir.lexically_relative(root);
  if (below.empty() || below == ".") return name;
  return below.generic_string() + "/" + name;
}

namespace {

// A file's name without the ending that made it an image file.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

std::vector<TextureSet> discover_sets(const std::vector<fs::path>& roots, const DiscoveryRules& rules) {
  CanonicalPaths canonical;
  return discover_sets(roots, rules, canonical);
}

namespace {

// One search: the files under a root, as a recursive directory iterator
// visits them (each entry in the folder's order, a subfolder's entries as
// soon as it is met; links to folders not followed, unreadable folders
// skipped), walked with the listing's own types, so that a file costs a
// stat only when it is a link or the listing does not say what it is.
class Search {
 public:
  Search(const DiscoveryRules& rules, CanonicalPaths& canonical, ListedStamps* stamps, std::vector<TextureSet>& sets)
      : rules_(rules), canonical_(canonical), stamps_(stamps), sets_(sets) {}

  void root(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw DiscoveryError("not a folder: " + root.string());
    root_ = &root;
    folder(root.native(), true);
  }

 private:
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  };

  [[noreturn]] void failed(bool at_root, int err) const {
    const std::string what = std::error_code(err, std::generic_category()).message();
    if (at_root) throw DiscoveryError("cannot read " + root_->string() + ": " + what);
    throw DiscoveryError("cannot read under " + root_->string() + ": " + what);
  }

  void folder(const std::string& path, bool at_root) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
      if (errno == EACCES) return;
      failed(at_root, errno);
    }
    const Closer closer{dir};
    const bool ends_in_separator = !path.empty() && path.back() == '/';
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) failed(false, errno);
        return;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string file = path;
      if (!ends_in_separator) file += '/';
      file += name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        folder(file, false);
        continue;
      }
      if (type != DT_REG && type != DT_LNK) continue;
      if (!rules_.accepted_ending(name)) continue;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_LNK) {
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        have_stat = true;
      }
      take(file, name, type == DT_LNK, [&]() -> const struct stat* {
        if (!have_stat) have_stat = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0;
        return have_stat ? &st : nullptr;
      });
    }
  }

  // `stat_of` gives the file's stat, links followed, or null.
  template <class StatOf>
  void take(const std::string& text, std::string_view name, bool link, StatOf stat_of) {
    const auto match = match_role_file(stem_of(name));
    // The folder as parent_path() names it: the text before the name, less
    // its separator unless that is the root.
    std::string_view folder = std::string_view(text).substr(0, text.size() - name.size());
    if (folder.size() > 1) folder.remove_suffix(1);
    std::error_code ec;
    const bool excluded = rules_.excluded(folder, name);
    if (!match && !excluded) return;
    if (stamps_) {
      if (const struct stat* st = stat_of()) stamps_->insert_or_assign(text, stamp_of(*st));
    }
    if (excluded) {
      // Such a file is an earlier output, asked about again by the plan.
      if (!link) canonical_.text_of_listed(text, folder, ec);
      return;
    }
    const std::string& same = link ? canonical_.text_of(fs::path(text), ec) : canonical_.text_of_listed(text, folder, ec);
    if (!seen_.insert(ec ? text : same).second) return;
    const fs::path file(text);
    std::string key(std::string_view(text).substr(0, text.size() - name.size()));
    key += '\0';
    key += match->set;
    const auto [at, fresh] = set_at_.emplace(std::move(key), sets_.size());
    if (fresh) {
      TextureSet& set = sets_.emplace_back();
      set.root = *root_;
      set.dir = file.parent_path();
      set.name = match->set;
    }
    sets_[at->second].files[match->role].push_back(file);
  }

  const DiscoveryRules& rules_;
  CanonicalPaths& canonical_;
  ListedStamps* stamps_;
  std::vector<TextureSet>& sets_;
  const fs::path* root_ = nullptr;
  // Keyed by text, not by path: a project has thousands of files, and
  // comparing paths walks their parts.
  std::unordered_map<std::string, std::size_t> set_at_;  // folder '\0' name
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::vector<TextureSet> discover_sets(const std::vector<fs::path>& roots, const DiscoveryRules& rules,
                                      CanonicalPaths& canonical, ListedStamps* stamps) {
  std::vector<TextureSet> sets;
  Search search(rules, canonical, stamps, sets);
  for (const fs::path& root : roots) search.root(root);
  // By folder and name; the folders' paths are compared only where they differ.
  std::sort(sets.begin(), sets.end(), [](const TextureSet& a, const TextureSet& b) {
    if (a.dir.native() != b.dir.native()) return a.dir < b.dir;
    return a.name < b.name;
  });
  for (TextureSet& set : sets) {
    for (auto& [role, files] : set.files) std::sort(files.begin(), files.end());
  }
  return sets;
}

}  // namespace varnello::batch
