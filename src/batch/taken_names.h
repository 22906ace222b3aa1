// The canonical names of the files a search put in sets: most a folder at a
// time, as the thread that listed the folder gathered them; the rest (files
// reached through links, folders read file by file or reached twice) a name
// at a time.
#pragma once

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace varnello::batch {

using NameSet = std::unordered_set<std::string_view>;

class TakenNames {
 public:
  bool contains(std::string_view canonical) const {
    if (!singles_.empty() && singles_.contains(canonical)) return true;
    const auto folder = folders_.find(folder_of(canonical));
    return folder != folders_.end() && folder->second.contains(canonical);
  }

  // False when it was there already.
  bool insert(std::string_view canonical) {
    if (contains(canonical)) return false;
    singles_.insert(canonical);
    return true;
  }

  // One folder's names, taken whole when none of them can be here already:
  // no name was taken alone, and the folder is new. Otherwise nothing is
  // added, and false says to take them one by one.
  bool insert_new_folder(NameSet&& names) {
    if (!singles_.empty() || names.empty()) return false;
    return folders_.try_emplace(folder_of(*names.begin()), std::move(names)).second;
  }

 private:
  static std::string_view folder_of(std::string_view canonical) {
    const auto slash = canonical.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : canonical.substr(0, slash);
  }

  NameSet singles_;
  // The names views of CanonicalPaths' own, which stay where they are.
  std::unordered_map<std::string_view, NameSet> folders_;
};

}  // namespace varnello::batch
