/*
 * Lists folders on several threads and groups each folder's files into sets. list() queues a root
 * and waits for it, list_one() queues the subfolders it meets, and wait_for() returns a queued
 * listing once it is done. mutex_ guards the queue and the counters but is released during
 * list_one(), when one thread alone fills the listing; listed() then marks it done under the lock.
 * Errors met while listing are left in the listing, not thrown.
 */
#include "batch/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <functional>
#include <system_error>

#include "batch/manifest.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

// A file's name without the ending that made it an image file.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The text before a file's name, less its separator unless that is the
// root: what parent_path() gives for "path/name".
std::string folder_of(const std::string& path) {
  std::string folder = path;
  if (folder.empty() || folder.back() != '/') folder += '/';
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

// Groups a listing's files into sets on its own thread: a set is keyed by
// its folder, so no other folder's files join it.
void group(FolderListing& listing, const engine::Preset* packed) {
  std::unordered_map<std::string, std::size_t> at_key;
  std::string key;
  for (FolderListing::Entry& entry : listing.entries) {
    if (entry.folder) continue;
    // Checked for the whole listing before any file is moved: a link, or a taken file without a
    // canonical name, leaves every entry whole and ungrouped.
    if (entry.file.link || (!entry.file.excluded && !entry.file.canonical)) return;
  }
  // The files are moved into the sets; a file's name stays at the end of
  // its canonical name.
  listing.taken.reserve(listing.entries.size());
  for (FolderListing::Entry& entry : listing.entries) {
    ListedFile& file = entry.file;
    if (entry.folder || file.excluded) continue;
    listing.taken.insert(*file.canonical);
    const RoleFileName& match = *file.match;
    key_of_set(file, key);
    // With "rock_AO" and then "rock_rough" in one folder, the first gets index 0 and makes the
    // set; the second finds 0 and joins it.
    auto [at, fresh] = at_key.try_emplace(key, listing.groups.size());
    if (fresh) {
      listing.group_keys.push_back(key);
      TextureSet& set = listing.groups.emplace_back();
      set.dir = file.path.parent_path();
      // The canonical path names the real folder even when the search started from ".".
      set.name = match.set.empty() ? folder_name(fs::path(*file.canonical)) : match.set;
      set.tokens = match.tokens;
      set.udim = match.udim;
    }
    file.group = at->second;
    TextureSet& set = listing.groups[at->second];
    if (!packed) {
      set.files[match.role].push_back(std::move(file.path));
      continue;
    }
    // A packed map is the file of every role its preset holds.
    for (std::size_t c = 0; c < 4; ++c) {
      const engine::Slot* slot = packed->slot(c);
      // Copied, not moved, as several roles can share the path; inverted channels are left out.
      if (slot && slot->part == engine::Part::Value && !slot->invert) set.files[slot->role].push_back(file.path);
    }
  }
  for (TextureSet& set : listing.groups) {
    // readdir() promises no order, so without the sort two runs could give a role's files
    // differently.
    for (auto& [role, files] : set.files) std::sort(files.begin(), files.end());
  }
  listing.grouped = true;
}

struct Closer {
  DIR* dir;
  ~Closer() { ::closedir(dir); }
};

}  // namespace

// NUL cannot occur in a path, so the joined fields cannot run together. "t/rock_AO_2k.png" gives
// "t/", "rock", "_2k" and an empty tile; the role is left out so that a set's roles share the key.
// Needs a match, and a path not yet moved from.
void key_of_set(const ListedFile& file, std::string& key) {
  const std::string& text = file.path.native();
  key.assign(text, 0, text.size() - file.name_size);
  key += '\0';
  key += file.match->set;
  key += '\0';
  key += file.match->tokens;
  key += '\0';
  key += file.match->udim;
}

std::string folder_name(const fs::path& file) {
  const fs::path folder = file.parent_path().filename();
  return folder.empty() ? std::string("textures") : folder.string();
}

FolderLister::FolderLister(const DiscoveryRules& rules, bool stamps, int threads)
    : rules_(rules), stamps_(stamps), threads_(threads < 1 ? 1 : threads) {
  helpers_.reserve(static_cast<std::size_t>(threads_ - 1));
}

FolderListing& FolderLister::list(const std::string& root) {
  bool unused = false;
  FolderListing* listing = queue(root, unused);
  listing->at_root = true;
  return wait_for(*listing);
}

// Lists the folder on the calling thread if no helper has taken it yet, so the search goes on even
// without helpers; else sleeps until one finishes. listed() clears search_waits_ whichever folder
// ends, so the loop checks again and sets it anew.
FolderListing& FolderLister::wait_for(FolderListing& listing) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!listing.listed) {
    if (const auto at = std::find(waiting_.begin(), waiting_.end(), &listing); at != waiting_.end()) {
      waiting_.erase(at);
      ++listing_;
      lock.unlock();
      list_one(listing);
      lock.lock();
      listed(listing);
      continue;
    }
    search_waits_ = true;
    listed_.wait(lock);
  }
  return listing;
}

// Call with mutex_ held. When the last listing ends with nothing queued, the idle helpers are
// woken so that they can return from work().
void FolderLister::listed(FolderListing& listing) {
  listing.listed = true;
  if (--listing_ == 0 && waiting_.empty()) changed_.notify_all();
  if (search_waits_) {
    search_waits_ = false;
    listed_.notify_one();
  }
}

FolderListing* FolderLister::queue(std::string path, bool& start_thread) {
  const std::lock_guard<std::mutex> lock(mutex_);
  FolderListing& listing = listings_.emplace_back();
  listing.path = std::move(path);
  waiting_.push_back(&listing);
  if (idle_ > 0) {
    changed_.notify_one();
  } else if (started_ + 1 < threads_) {
    ++started_;
    // Only reported, as start_thread() locks mutex_ itself and would deadlock here; the place is
    // counted at once so that two threads cannot both claim it.
    start_thread = true;
  }
  return &listing;
}

void FolderLister::start_thread() {
  const std::lock_guard<std::mutex> lock(mutex_);
  try {
    helpers_.emplace_back([this] {
      work();
      const std::lock_guard<std::mutex> ended(mutex_);
      --started_;
    });
  } catch (const std::system_error&) {
    // No thread to be had: the ones there are list the rest.
    --started_;
  }
}

void FolderLister::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!waiting_.empty()) {
      FolderListing* listing = waiting_.front();
      waiting_.pop_front();
      ++listing_;
      lock.unlock();
      list_one(*listing);
      lock.lock();
      listed(*listing);
      continue;
    }
    // Subfolders come only from a folder being listed, so with none under way the helper ends;
    // otherwise it sleeps, as more may come.
    if (listing_ == 0) return;
    ++idle_;
    changed_.wait(lock);
    --idle_;
  }
}

void FolderLister::list_one(FolderListing& listing) {
  try {
    const std::string& path = listing.path;
    listing.folder = folder_of(path);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
      listing.open_error = errno;
      return;
    }
    const Closer closer{dir};
    const int fd = ::dirfd(dir);
    const bool ends_in_separator = !path.empty() && path.back() == '/';
    const auto inside = [&](std::string_view name) {
      std::string text = path;
      if (!ends_in_separator) text += '/';
      text += name;
      return text;
    };
    bool resolve = false;
    std::function<bool(std::string_view)> excluded_here;  // asked for at the first image file
    for (;;) {
      // readdir() returns null both at the end and on failure; only errno, cleared before each
      // call, tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        listing.read_error = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      struct stat st {};
      // Some file systems leave the type out. The link itself is looked at, so that a link to a
      // folder is not taken for a folder.
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        bool start = false;
        listing.entries.push_back({{}, queue(inside(name), start)});
        if (start) start_thread();
        continue;
      }
      if (is_batch_temporary(name)) {
        if (type == DT_REG) listing.temporaries.emplace_back(name);
        continue;
      }
      if (!rules_.accepted_ending(name)) continue;
      ++listing.images;
      const bool link = type == DT_LNK;
      // A link counts as the regular file it leads to; a link leading
      // nowhere, a FIFO or a device named like a role is taken too, for
      // its set to fail saying so (nothing is read from it).
      bool have_stat = false, regular = type == DT_REG;
      if (link && ::fstatat(fd, entry->d_name, &st, 0) == 0) {
        have_stat = true;
        regular = S_ISREG(st.st_mode);
        // Links to folders are not followed, so a link to a parent cannot make the search loop.
        if (S_ISDIR(st.st_mode)) continue;
      }
      std::optional<RoleFileName> match = rules_.packed   ? match_packed_file(stem_of(name), *rules_.packed)
                                          : rules_.naming ? rules_.naming->match(stem_of(name))
                                                          : match_role_file(stem_of(name));
      if (!excluded_here) excluded_here = rules_.excluded_in(listing.folder);
      const bool excluded = regular && excluded_here(name);
      // An excluded file is kept even without a match, so its match may be empty; group() skips
      // excluded files before reading it.
      if (!match && !excluded) {
        listing.unmatched.emplace_back(name);
        continue;
      }
      ListedFile file;
      file.name_size = name.size();
      file.link = link;
      file.excluded = excluded;
      if (stamps_ && regular && (have_stat || ::fstatat(fd, entry->d_name, &st, 0) == 0)) {
        listing.stamps.insert_or_assign(std::string(name), stamp_of(st));
      }
      file.path = inside(name);
      // A folder that gave only links is not resolved: their canonical names do not follow from
      // its own.
      resolve = resolve || !link;
      file.match = std::move(match);
      listing.entries.push_back({std::move(file), nullptr});
    }
    if (resolve) {
      std::error_code ec;
      // Resolved once per folder, as a regular file's canonical name is the folder's plus its own:
      // "t" at "/w/t" gives "/w/t/rock_AO.png". On an error no canonical names are made, and
      // group() leaves the taken files ungrouped.
      fs::path resolved = fs::weakly_canonical(fs::absolute(listing.folder), ec);
      if (!ec) listing.resolved = std::move(resolved).native();
    }
    // The files' canonical names, here rather than on the one thread that
    // reads the listings.
    if (!listing.resolved.empty()) {
      const bool at_separator = listing.resolved.back() == '/';
      for (FolderListing::Entry& entry : listing.entries) {
        if (entry.folder || entry.file.link) continue;
        const std::string& text = entry.file.path.native();
        std::string canonical;
        canonical.reserve(listing.resolved.size() + 1 + entry.file.name_size);
        canonical = listing.resolved;
        if (!at_separator) canonical += '/';
        canonical.append(text, text.size() - entry.file.name_size);
        entry.file.canonical =
            &listing.canonical_names.try_emplace(text.substr(text.size() - entry.file.name_size), std::move(canonical))
                 .first->second;
      }
    }
    group(listing, rules_.packed);
  } catch (...) {
    // An exception leaving a helper thread would end the program, and in wait_for() it would skip
    // listed().
    listing.failure = std::current_exception();
  }
}

}  // namespace varnello::batch
