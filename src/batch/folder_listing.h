// The folders under a root, listed on several threads at once. A project's
// folders each cost a listing, a stat of every texture file and a manifest
// read: kernel work one thread would do in turn. The search reads the
// listings in order, on one thread, as if it had listed them itself, each
// as soon as it is listed.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/discovery.h"
#include "batch/file_identity.h"

namespace varnello::batch {

// A file the search may take: one that names a role, or one the rules
// exclude (an earlier output).
struct ListedFile {
  std::filesystem::path path;  // the listed folder's text, a separator, the name
  std::size_t name_size = 0;   // the name is the end of path
  bool link = false;
  bool excluded = false;
  std::optional<RoleFileName> match;
  // What CanonicalPaths would name it (no link): its folder's resolved name
  // and the file's, in its listing's canonical_names; null when the folder
  // could not be resolved.
  const std::string* canonical = nullptr;
  std::size_t group = 0;  // its set in the listing's groups, when grouped
};

// A file's set, as the search keys it: "folder/\0set\0tokens\0udim", in `key`.
void key_of_set(const ListedFile& file, std::string& key);

// The name of the folder holding a file, for the set its role-named files make.
std::string folder_name(const std::filesystem::path& file);

struct FolderListing {
  std::string path;    // as the search reached it
  std::string folder;  // as parent_path() names it for the files in it
  bool at_root = false;
  bool listed = false;  // under the lister's lock
  int open_error = 0;  // errno of opening it
  int read_error = 0;  // errno of reading it, after the entries listed before
  std::exception_ptr failure;  // what a rule threw
  // The folder's canonical name, made when one of its files is listed;
  // empty when it could not be made.
  std::string resolved;

  // In the folder's order: a file, or a subfolder (not reached through a link).
  struct Entry {
    ListedFile file;
    FolderListing* folder = nullptr;
  };
  std::vector<Entry> entries;
  std::size_t images = 0;               // files with an accepted ending
  std::vector<std::string> unmatched;   // names of those that name no role and are no output
  std::vector<std::string> temporaries;  // names of saves' temporary files
  TextMap<FileStamp> stamps;  // of the files listed, by name (links followed); when asked for
  TextMap<std::string> canonical_names;  // of the files listed that are no link, by name
  // The folder's sets, made here when no file is a link and every name is
  // resolved, as the search would make them if it takes every file; with
  // the search's key of each ("folder/\0set\0tokens\0udim").
  bool grouped = false;
  std::vector<TextureSet> groups;
  std::vector<std::string> group_keys;
  NameSet taken;  // the canonical names of the files in the groups
};

class FolderLister {
 public:
  // Up to `threads` threads, this one included; each is started only when
  // there is a folder waiting for it.
  FolderLister(const DiscoveryRules& rules, bool stamps, int threads);
  FolderLister(const FolderLister&) = delete;
  FolderLister& operator=(const FolderLister&) = delete;

  // The root listed, and every folder under it queued for the helpers (a
  // folder's entry names its listing); valid while the lister is, and the
  // caller's to take apart.
  FolderListing& list(const std::string& root);
  // `listing` once it is listed: here, if no helper has begun it.
  FolderListing& wait_for(FolderListing& listing);

 private:
  void work();
  void list_one(FolderListing& listing);
  // Under the lock, once a listing taken from waiting_ is listed.
  void listed(FolderListing& listing);
  // Queues a folder for any thread; start_thread is set when a helper
  // should be started for it.
  FolderListing* queue(std::string path, bool& start_thread);
  void start_thread();

  const DiscoveryRules& rules_;
  const bool stamps_;
  const int threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable listed_;  // the search waits on it
  std::deque<FolderListing> listings_;  // references stay valid as it grows
  // First in, first listed: the folders in about the order the search
  // reads them.
  std::deque<FolderListing*> waiting_;
  bool search_waits_ = false;
  int started_ = 0;  // helpers started, or being started, and not ended
  int listing_ = 0;  // threads listing a folder now
  int idle_ = 0;     // helpers waiting for one
  std::vector<std::jthread> helpers_;  // last: joined before the rest is taken apart
};

}  // namespace varnello::batch
