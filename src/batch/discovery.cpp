#include "batch/discovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "batch/canonical_paths.h"
#include "batch/folder_and_name.h"
#include "batch/folder_listing.h"
#include "batch/plain_path.h"

namespace varnello::batch {

namespace fs = std::filesystem;

std::optional<RoleFileName> match_packed_file(std::string_view stem, const engine::Preset& packed) {
  const std::string_view suffix = packed.suffix;
  if (stem.size() < suffix.size() + 2) return std::nullopt;
  const std::size_t at = stem.size() - suffix.size();
  if (std::string_view("_-. ").find(stem[at - 1]) == std::string_view::npos) return std::nullopt;
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  if (!std::equal(suffix.begin(), suffix.end(), stem.begin() + static_cast<std::ptrdiff_t>(at),
                  [&](char a, char b) { return lower(a) == lower(b); })) {
    return std::nullopt;
  }
  for (std::size_t c = 0; c < 4; ++c) {
    const engine::Slot* slot = packed.slot(c);
    if (slot && slot->part == engine::Part::Value && !slot->invert) return RoleFileName{std::string(stem.substr(0, at - 1)), slot->role, "", "", {}};
  }
  return std::nullopt;
}

std::string TextureSet::key() const {
  std::string full = name + tokens;
  if (!udim.empty()) full += "." + udim;
  // Most sets lie in plain folders under their root: the rest of the
  // folder's text is the relative path, with no path walked.
  const std::string_view d = dir.native(), r = root.native();
  if (!r.empty() && d.size() > r.size() && d.starts_with(r)) {
    std::string_view rest = d.substr(r.size());
    const bool at_separator = r.back() == '/' || rest.front() == '/';
    if (rest.front() == '/') rest.remove_prefix(1);
    if (at_separator && plain_relative_path(rest)) return std::string(rest) + "/" + full;
  }
  const fs::path below = dir.lexically_relative(root);
  if (below.empty() || below == ".") return full;
  return below.generic_string() + "/" + full;
}

void ListedStamps::add(std::string_view folder, TextMap<FileStamp> names) {
  auto [at, fresh] = folders_.try_emplace(std::string(folder));
  if (fresh) {
    size_ += names.size();
    at->second = std::move(names);
    return;
  }
  // The same folder reached again, as by overlapping roots.
  for (auto& [name, stamp] : names) size_ += at->second.insert_or_assign(name, stamp).second ? 1 : 0;
}

const FileStamp* ListedStamps::find(const fs::path& path) const {
  return with_folder_and_name(path, [&](std::string_view folder, std::string_view name) -> const FileStamp* {
    const auto in = folders_.find(folder);
    if (in == folders_.end()) return nullptr;
    const auto file = in->second.find(name);
    return file == in->second.end() ? nullptr : &file->second;
  });
}

std::vector<TextureSet> discover_sets(const std::vector<fs::path>& roots, const DiscoveryRules& rules) {
  CanonicalPaths canonical;
  return discover_sets(roots, rules, canonical);
}

namespace {

// One search: the files under a root, as a recursive directory iterator
// visits them (each entry in the folder's order, a subfolder's entries as
// soon as it is met; links to folders not followed, an unreadable folder
// an error). The folders are listed first, on several threads, with the
// listing's own types, so that a file costs a stat only when it is a link,
// the listing does not say what it is, or its stamp is asked for.
class Search {
 public:
  Search(const DiscoveryRules& rules, CanonicalPaths& canonical, DiscoveryFindings* findings,
         std::deque<TextureSet>& sets)
      : lister_(std::make_unique<FolderLister>(rules, findings != nullptr, rules.threads)),
        packed_(rules.packed),
        canonical_(canonical),
        findings_(findings),
        stamps_(findings ? &findings->stamps : nullptr),
        sets_(sets) {}

  // Whether the files of set i may be out of order.
  bool unsorted(std::size_t i) const { return unsorted_[i] != 0; }

  // The names seen, once every root is searched.
  void hand_over(DiscoveryFindings& findings) {
    if (unresolved_.empty()) findings.taken = std::move(taken_);
    findings.listings = std::make_shared<Leftovers>(Leftovers{std::move(lister_), std::move(set_at_)});
  }

  void root(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw DiscoveryError("not a folder: " + root.string());
    root_ = &root;
    walk(lister_->list(root.native()));
  }

 private:
  [[noreturn]] static void failed(const std::string& folder, int err) {
    const std::string what = std::error_code(err, std::generic_category()).message();
    throw UnreadableFolder("cannot read the folder " + folder + ": " + what);
  }

  void walk(FolderListing& listing) {
    if (listing.failure) std::rethrow_exception(listing.failure);
    if (listing.open_error != 0) failed(listing.path, listing.open_error);
    if (!listing.resolved.empty()) canonical_.add_folder(listing.folder, listing.resolved);
    if (!listing.canonical_names.empty()) canonical_.add_listed(listing.folder, std::move(listing.canonical_names));
    if (stamps_ && !listing.stamps.empty()) stamps_->add(listing.folder, std::move(listing.stamps));
    if (findings_) note(listing);
    if (listing.grouped) {
      walk_grouped(listing);
      return;
    }
    // The listing is read once: its files are moved into the sets.
    for (FolderListing::Entry& entry : listing.entries) {
      if (entry.folder) walk(lister_->wait_for(*entry.folder));
      else take(entry.file, listing.folder);
    }
    if (listing.read_error != 0) failed(listing.path, listing.read_error);
  }

  // A listing grouped on its own thread. Its files are taken whole when
  // none can have been taken before; otherwise each is looked up, in the
  // search's order, and a file taken before (through another root, or a
  // link) leaves its set.
  void walk_grouped(FolderListing& listing) {
    const bool all_new = taken_.insert_new_folder(std::move(listing.taken));
    for (FolderListing::Entry& entry : listing.entries) {
      if (entry.folder) {
        walk(lister_->wait_for(*entry.folder));
        continue;
      }
      ListedFile& file = entry.file;
      if (all_new || file.excluded || taken_.insert(*file.canonical)) continue;
      const std::string_view canonical = *file.canonical;
      // Its set's files all lie in this folder: its name tells it.
      const std::string_view name = canonical.substr(canonical.size() - file.name_size);
      const std::size_t size = listing.path.size() + (listing.path.ends_with('/') ? 0 : 1) + file.name_size;
      auto& files = listing.groups[file.group].files;
      for (auto at = files.begin(); at != files.end();) {
        std::erase_if(at->second, [&](const fs::path& p) { return p.native().size() == size && p.native().ends_with(name); });
        at = at->second.empty() ? files.erase(at) : std::next(at);
      }
    }
    if (listing.read_error != 0) failed(listing.path, listing.read_error);
    for (std::size_t g = 0; g < listing.groups.size(); ++g) {
      TextureSet& set = listing.groups[g];
      if (set.files.empty()) continue;
      auto [at, fresh] = set_at_.try_emplace(std::move(listing.group_keys[g]), sets_.size());
      if (!fresh) {
        // The same folder reached again by its same text: its files join the set made then.
        for (auto& [role, files] : set.files) {
          auto& into = sets_[at->second].files[role];
          into.insert(into.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
        }
        unsorted_[at->second] = 1;
        continue;
      }
      set.root = *root_;
      // Its listing sorted its files.
      sets_.push_back(std::move(set));
      unsorted_.push_back(0);
    }
  }

  void note(FolderListing& listing) {
    findings_->images += listing.images;
    if (!listing.unmatched.empty()) {
      std::sort(listing.unmatched.begin(), listing.unmatched.end());
      findings_->unmatched.emplace_back(listing.folder, std::move(listing.unmatched));
    }
    for (const std::string& name : listing.temporaries) findings_->temporaries.push_back(fs::path(listing.folder) / name);
  }

  void take(ListedFile& file, std::string_view folder) {
    const std::string& text = file.path.native();
    std::error_code ec;
    const auto canonical = [&]() -> const std::string& {
      if (file.link) return canonical_.text_of(file.path, ec);
      if (file.canonical) return *file.canonical;
      return canonical_.text_of_listed(text, folder, ec);
    };
    if (file.excluded) {
      // Such a file is an earlier output, asked about again by the plan.
      if (!file.link) canonical();
      return;
    }
    const std::string& same = canonical();
    // The names seen are canonical_'s own, which stay where they are.
    if (!taken_.insert(ec ? std::string_view(unresolved_.emplace_back(text)) : std::string_view(same))) return;
    const RoleFileName& match = *file.match;
    key_of_set(file, key_);
    auto at = set_at_.find(key_);
    if (at == set_at_.end()) {
      at = set_at_.emplace(key_, sets_.size()).first;
      TextureSet& set = sets_.emplace_back();
      unsorted_.push_back(1);
      set.root = *root_;
      set.dir = file.path.parent_path();
      set.name = match.set.empty() ? folder_name(ec ? fs::absolute(file.path).lexically_normal() : fs::path(same))
                                   : match.set;
      set.tokens = match.tokens;
      set.udim = match.udim;
    }
    if (!packed_) {
      sets_[at->second].files[match.role].push_back(std::move(file.path));
      return;
    }
    // A packed map is the file of every role its preset holds.
    for (std::size_t c = 0; c < 4; ++c) {
      const engine::Slot* slot = packed_->slot(c);
      if (slot && slot->part == engine::Part::Value && !slot->invert) sets_[at->second].files[slot->role].push_back(file.path);
    }
  }

  // Left to the findings, when there are any, to be freed with them.
  struct Leftovers {
    std::unique_ptr<FolderLister> lister;
    std::unordered_map<std::string, std::size_t> set_at;
  };

  std::unique_ptr<FolderLister> lister_;
  const engine::Preset* packed_;
  CanonicalPaths& canonical_;
  DiscoveryFindings* findings_;
  ListedStamps* stamps_;
  std::deque<TextureSet>& sets_;  // a deque: tens of thousands are not moved as it grows
  const fs::path* root_ = nullptr;
  // Keyed by text, not by path: a project has thousands of files, and
  // comparing paths walks their parts.
  std::unordered_map<std::string, std::size_t> set_at_;  // folder '\0' name
  std::string key_;
  TakenNames taken_;
  std::vector<char> unsorted_;  // by set
  std::deque<std::string> unresolved_;  // names seen that could not be resolved
};

}  // namespace

std::vector<TextureSet> discover_sets(const std::vector<fs::path>& roots, const DiscoveryRules& rules,
                                      CanonicalPaths& canonical, DiscoveryFindings* findings) {
  std::deque<TextureSet> sets;
  Search search(rules, canonical, findings, sets);
  for (const fs::path& root : roots) search.root(root);
  if (findings) search.hand_over(*findings);
  // By folder and name. Each folder's place is found once among the few
  // thousand folders, not by comparing paths part by part in every
  // comparison of tens of thousands of sets; texts naming one path alike
  // share a place.
  // A folder's sets come one after another.
  std::unordered_map<std::string_view, std::size_t> place;
  std::vector<const fs::path*> folders;
  for (const TextureSet& set : sets) {
    if (!folders.empty() && folders.back()->native() == set.dir.native()) continue;
    if (place.try_emplace(set.dir.native(), 0).second) folders.push_back(&set.dir);
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path* a, const fs::path* b) { return *a < *b; });
  for (std::size_t k = 0, at = 0; k < folders.size(); ++k) {
    if (k > 0 && *folders[k - 1] < *folders[k]) ++at;
    place[folders[k]->native()] = at;
  }
  std::vector<std::pair<std::size_t, std::size_t>> order;  // folder's place, set
  order.reserve(sets.size());
  for (std::size_t i = 0, at = 0; i < sets.size(); ++i) {
    if (i == 0 || sets[i].dir.native() != sets[i - 1].dir.native()) at = place[sets[i].dir.native()];
    order.emplace_back(at, i);
  }
  std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    const TextureSet &a = sets[x.second], &b = sets[y.second];
    return std::tie(a.name, a.tokens, a.udim) < std::tie(b.name, b.tokens, b.udim);
  });
  std::vector<TextureSet> sorted;
  sorted.reserve(sets.size());
  for (const auto& [at, i] : order) {
    TextureSet& set = sorted.emplace_back(std::move(sets[i]));
    if (!search.unsorted(i)) continue;
    for (auto& [role, files] : set.files) std::sort(files.begin(), files.end());
  }
  return sorted;
}

}  // namespace varnello::batch
