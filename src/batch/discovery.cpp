/*
 * Walks each root, keeps the files whose names end in a role, and groups them by folder and set
 * name. A role may collect several files; they are all kept, for the caller to judge. Sets come
 * out ordered by folder and name, whatever order the disk lists them in.
 */
#include "batch/discovery.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>

#include "batch/canonical_paths.h"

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
  const fs::path below = dir.lexically_relative(root);
  // A set directly in the root is just "rock"; one in the subfolder walls is "walls/rock".
  if (below.empty() || below == ".") return name;
  return below.generic_string() + "/" + name;
}

namespace {

// A file's name without the ending that made it an image file.
std::string stem_of(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::vector<TextureSet> discover_sets(const std::vector<fs::path>& roots, const DiscoveryRules& rules) {
  std::map<std::tuple<fs::path, std::string>, TextureSet> sets;
  std::set<fs::path> seen;
  CanonicalPaths canonical;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw DiscoveryError("not a folder: " + root.string());
    // Symbolic links to folders are not followed: they could loop.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) throw DiscoveryError("cannot read " + root.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& file = it->path();
      if (!rules.accepted_ending(file) || !it->is_regular_file(ec)) continue;
      const auto match = match_role_file(stem_of(file));
      if (!match || rules.excluded(file)) continue;
      // Overlapping roots or links can reach one file twice. Only the first counts, or the role
      // would seem to have two files.
      if (!seen.insert(canonical.of(file, ec)).second) continue;
      TextureSet& set = sets[{file.parent_path(), match->set}];
      if (set.name.empty()) {
        set.root = root;
        set.dir = file.parent_path();
        set.name = match->set;
      }
      set.files[match->role].push_back(file);
    }
    if (ec) throw DiscoveryError("cannot read under " + root.string() + ": " + ec.message());
  }
  std::vector<TextureSet> out;
  out.reserve(sets.size());
  for (auto& [key, set] : sets) {
    // Directory order is unspecified, so sorting keeps messages and plans the same between runs.
    for (auto& [role, files] : set.files) std::sort(files.begin(), files.end());
    out.push_back(std::move(set));
  }
  return out;
}

}  // namespace varnello::batch
