#include "batch/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "batch/manifest.h"
#include "batch/stop_signals.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_DELETE | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
// A folder watched only for one file's saves: no IN_MODIFY, which every
// write to any file there would raise; added to what its watch as a
// folder of the tree may already take.
constexpr std::uint32_t FILE_EVENTS =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR | IN_MASK_ADD;
// Longest wait for a burst to settle: a stream of saves still packs.
constexpr std::chrono::milliseconds LONGEST_WAIT{2000};

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }

 private:
  int fds_[2];
};

class Watcher {
 public:
  Watcher(const std::function<bool(std::string_view)>& relevant, std::ostream& err)
      : relevant_(relevant), err_(err), fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
  ~Watcher() {
    if (fd_ >= 0) ::close(fd_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  int fd() const { return fd_; }
  std::size_t folders() const { return folders_.size(); }

  // The folder and every folder below it (links to folders not followed).
  void add_tree(const fs::path& root) {
    add(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) add(it->path());
    }
  }

  // Reads what is waiting; true when an image file or a folder changed.
  bool read_changes() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool changed = false;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (const char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          changed = true;
          rewatch_ = true;
          continue;
        }
        const auto folder = folders_.find(event->wd);
        if (event->mask & IN_IGNORED) {
          if (folder != folders_.end()) folders_.erase(folder);
          files_.erase(event->wd);
          continue;
        }
        const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
        if (const auto named = files_.find(event->wd); named != files_.end() && named->second.contains(std::string(name))) {
          changed = true;
          continue;
        }
        if (folder == folders_.end()) continue;
        if (event->mask & IN_ISDIR) {
          if (event->mask & (IN_CREATE | IN_MOVED_TO)) add_tree(folder->second / std::string(name));
          changed = true;
        } else if (event->mask & IN_DELETE_SELF) {
          changed = true;
        } else if (!name.empty() && name != MANIFEST_NAME && !is_batch_temporary(name) && relevant_(name)) {
          changed = true;
        }
      }
    }
    return changed;
  }

  // A file wherever it is, made or not yet: its folder is watched for
  // events naming it (editors save by renaming over).
  void add_file(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), FILE_EVENTS);
    if (wd >= 0) files_[wd].insert(file.filename().string());
  }

  // After the kernel dropped events: every folder again.
  bool needs_rewatch() {
    const bool r = rewatch_;
    rewatch_ = false;
    return r;
  }

 private:
  void add(const fs::path& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), FOLDER_EVENTS);
    if (wd < 0) {
      if (errno == ENOSPC) {
        err_ << "varnello-pack batch: cannot watch " << folder.string()
             << ": the system's limit of watched folders is reached (fs.inotify.max_user_watches)\n";
      }
      return;
    }
    folders_[wd] = folder;
  }

  const std::function<bool(std::string_view)>& relevant_;
  std::ostream& err_;
  int fd_;
  std::unordered_map<int, fs::path> folders_;
  std::unordered_map<int, std::set<std::string>> files_;  // by folder, the names add_file watches
  bool rewatch_ = false;
};

// Waits for the fds; false once a stop was asked for.
bool wait_for(const Watcher& watcher, const Pipe& wake, int timeout_ms, bool& readable) {
  pollfd fds[2] = {{watcher.fd(), POLLIN, 0}, {wake.read_end(), POLLIN, 0}};
  const int n = ::poll(fds, wake.read_end() >= 0 ? 2 : 1, timeout_ms);
  readable = n > 0 && (fds[0].revents & POLLIN);
  return !StopSignals::requested();
}

}  // namespace

int watch_folders(const std::vector<std::string>& roots, const std::vector<fs::path>& files,
                  const std::function<bool(std::string_view)>& relevant, const std::function<int()>& run,
                  std::ostream& out, std::ostream& err) {
  Watcher watcher(relevant, err);
  if (watcher.fd() < 0) {
    err << "varnello-pack batch: cannot watch the folders: " << std::strerror(errno) << "\n";
    return 1;
  }
  const Pipe wake;
  StopSignals::wake(wake.write_end());
  for (const std::string& root : roots) watcher.add_tree(root);
  for (const fs::path& file : files) watcher.add_file(file);
  out << "watching " << watcher.folders() << (watcher.folders() == 1 ? " folder" : " folders")
      << " for saves; Ctrl+C ends\n";
  out.flush();
  using clock = std::chrono::steady_clock;
  bool readable = false;
  while (wait_for(watcher, wake, -1, readable)) {
    if (!readable || !watcher.read_changes()) continue;
    // Settle: no change for SETTLE_TIME, or the longest wait reached.
    const auto first = clock::now();
    for (;;) {
      if (!wait_for(watcher, wake, static_cast<int>(SETTLE_TIME.count()), readable)) break;
      if (!readable || clock::now() - first > LONGEST_WAIT) break;
      watcher.read_changes();
    }
    if (StopSignals::requested()) break;
    if (watcher.needs_rewatch()) {
      for (const std::string& root : roots) watcher.add_tree(root);
      for (const fs::path& file : files) watcher.add_file(file);
    }
    // Saves made while it runs are read after it, and run it again.
    run();
  }
  StopSignals::wake(-1);
  return 0;
}

}  // namespace varnello::batch
