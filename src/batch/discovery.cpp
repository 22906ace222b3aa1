#include "batch/discovery.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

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

namespace {

// A relative folder path that normalising leaves as it is: no empty, "."
// or ".." parts.
bool plain_relative(std::string_view rest) {
  if (rest.empty() || rest.front() == '/' || rest.back() == '/') return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string TextureSet::key() const {
  // Most sets lie in plain folders under their root: the rest of the
  // folder's text is the relative path, with no path walked.
  const std::string_view d = dir.native(), r = root.native();
  if (!r.empty() && d.size() > r.size() && d.starts_with(r)) {
    std::string_view rest = d.substr(r.size());
    const bool at_separator = r.back() == '/' || rest.front() == '/';
    if (rest.front() == '/') rest.remove_prefix(1);
    if (at_separator && plain_relative(rest)) return std::string(rest) + "/" + name;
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

std::vector<TextureSet> discover_sets(const std::vector<fs::path>& roots, const DiscoveryRules& rules,
                                      CanonicalPaths& canonical) {
  // Keyed by text, not by path: a project has thousands of files, and
  // comparing paths walks their parts.
  std::vector<TextureSet> sets;
  std::unordered_map<std::string, std::size_t> set_at;  // folder '\0' name
  std::unordered_set<std::string> seen;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw DiscoveryError("not a folder: " + root.string());
    // Symbolic links to folders are not followed: they could loop.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) throw DiscoveryError("cannot read " + root.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      const fs::path& file = entry.path();
      if (!rules.accepted_ending(file)) continue;
      // Both from the listing, where it gives the type.
      const bool link = entry.is_symlink(ec);
      if (ec || !entry.is_regular_file(ec)) continue;
      const std::string_view whole = file.native();
      const std::size_t slash = whole.rfind('/');
      const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
      const auto match = match_role_file(stem_of(name));
      if (!match || rules.excluded(file)) continue;
      const std::string& same = canonical.text_of(file, ec, !link);
      if (!seen.insert(ec ? file.native() : same).second) continue;
      std::string key(whole.substr(0, whole.size() - name.size()));
      key += '\0';
      key += match->set;
      auto [at, fresh] = set_at.emplace(std::move(key), sets.size());
      if (fresh) {
        TextureSet& set = sets.emplace_back();
        set.root = root;
        set.dir = file.parent_path();
        set.name = match->set;
      }
      sets[at->second].files[match->role].push_back(file);
    }
    if (ec) throw DiscoveryError("cannot read under " + root.string() + ": " + ec.message());
  }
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
