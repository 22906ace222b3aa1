// Finding texture sets: the files under some folders whose names end in a
// role (file_naming.h), grouped by folder, name, tokens and tile.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "batch/file_identity.h"
#include "batch/file_naming.h"
#include "batch/roles.h"
#include "batch/taken_names.h"
#include "batch/text_hash.h"

namespace varnello::batch {

// A packed map of `packed` ("rock_ORM"): the set, and the role of its first
// channel; the map stands for every role the preset holds.
std::optional<RoleFileName> match_packed_file(std::string_view stem, const engine::Preset& packed);

struct TextureSet {
  std::filesystem::path root;  // the folder the search started from
  std::filesystem::path dir;   // the folder holding the files
  std::string name;    // the folder's own name for files named by their role alone
  std::map<Role, std::vector<std::filesystem::path>> files;  // sorted per role
  std::string tokens{};  // after the role, separators kept: "_2k"
  std::string udim{};    // the tile, "1001", or empty

  // The folder below the root and the name, tokens and tile
  // ("chars/rock_2k.1001"): the same wherever the project is mounted, so
  // it can pick a shard on any machine.
  std::string key() const;
};

class DiscoveryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Not the command's mistake but the tree's: never skipped, for a set in it
// would be missed without a word.
class UnreadableFolder : public DiscoveryError {
 public:
  using DiscoveryError::DiscoveryError;
};

struct DiscoveryRules {
  const NamingRules* naming = nullptr;  // null: the built-in rules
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
// Throws DiscoveryError when a root is not a folder, UnreadableFolder when
// a folder, given or below, cannot be listed.
std::vector<TextureSet> discover_sets(const std::vector<std::filesystem::path>& roots, const DiscoveryRules& rules);

class CanonicalPaths;

// The stamp of every file the search took or excluded (links followed),
// taken from its open folder as it was listed: a re-run with nothing
// changed needs no other stat. Kept by folder, each folder's made on the
// thread that listed it.
class ListedStamps {
 public:
  // One folder's, by name; the folder as parent_path() names it for its files.
  void add(std::string_view folder, TextMap<FileStamp> names);
  // The stamp of the file at that path as the sets name it, or null.
  const FileStamp* find(const std::filesystem::path& path) const;
  std::size_t size() const { return size_; }
  friend bool operator==(const ListedStamps&, const ListedStamps&) = default;

 private:
  TextMap<TextMap<FileStamp>> folders_;
  std::size_t size_ = 0;
};

// What else the search saw, for the run to tell and tidy.
struct DiscoveryFindings {
  ListedStamps stamps;
  std::size_t images = 0;  // files with an accepted ending
  // By folder, in the search's order: the images that name no role.
  std::vector<std::pair<std::string, std::vector<std::string>>> unmatched;
  std::vector<std::filesystem::path> temporaries;  // saves' temporary files, alive or abandoned
  // The canonical name of every file put in a set, as the CanonicalPaths
  // given to the search holds it; none when one of them could not be made.
  std::optional<TakenNames> taken;
  // What the folders' listings leave once their files are taken, freed
  // with the findings: a large tree's takes milliseconds to free.
  std::shared_ptr<void> listings;
};

// The same, the files' canonical names kept in `canonical` for the plan,
// and the rest in `findings` when given.
std::vector<TextureSet> discover_sets(const std::vector<std::filesystem::path>& roots, const DiscoveryRules& rules,
                                      CanonicalPaths& canonical, DiscoveryFindings* findings = nullptr);

}  // namespace varnello::batch
