// Finding texture sets: the files under some folders whose names end in a
// role ("rock_AO.png", "Rock_01-roughness.tga"), grouped by folder and name.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch/file_identity.h"
#include "batch/roles.h"

namespace varnello::batch {

struct RoleFileName {
  std::string set;  // the name before the separator
  Role role;
};

// A file name without its ending: the set it names and its role, when it
// ends in a separator ("_", "-", "." or a space) and a role alias.
std::optional<RoleFileName> match_role_file(std::string_view stem);

// The same for a packed map of `packed` ("rock_ORM"): the set, and the role
// of its first channel; the map stands for every role the preset holds.
std::optional<RoleFileName> match_packed_file(std::string_view stem, const engine::Preset& packed);

struct TextureSet {
  std::filesystem::path root;  // the folder the search started from
  std::filesystem::path dir;   // the folder holding the files
  std::string name;
  std::map<Role, std::vector<std::filesystem::path>> files;  // sorted per role

  // The folder below the root and the name: the same wherever the project
  // is mounted, so it can pick a shard on any machine.
  std::string key() const;
};

class DiscoveryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DiscoveryRules {
  std::function<bool(std::string_view name)> accepted_ending;  // of the file's name
  // Files never taken as inputs (outputs of earlier runs): for a folder,
  // the test of its files' names, asked for once per folder listed. Called
  // from several threads at once when `threads` is more than one.
  std::function<std::function<bool(std::string_view name)>(std::string_view folder)> excluded_in;
  int threads = 1;  // folders listed at once, at most
  // Sets made of packed maps of this preset instead of role files.
  const engine::Preset* packed = nullptr;
};

// Every set under the roots, searched recursively, sorted by folder and
// name. A file reached through two overlapping roots counts once.
// Throws DiscoveryError when a root is not a folder.
std::vector<TextureSet> discover_sets(const std::vector<std::filesystem::path>& roots, const DiscoveryRules& rules);

class CanonicalPaths;

// The stamp of every file the search took or excluded (links followed),
// taken from its open folder as it was listed, by the path's text as the
// sets name it: a re-run with nothing changed needs no other stat.
using ListedStamps = std::unordered_map<std::string, FileStamp>;

// The same, the files' canonical names kept in `canonical` for the plan,
// and their stamps in `stamps` when given.
std::vector<TextureSet> discover_sets(const std::vector<std::filesystem::path>& roots, const DiscoveryRules& rules,
                                      CanonicalPaths& canonical, ListedStamps* stamps = nullptr);

}  // namespace varnello::batch
