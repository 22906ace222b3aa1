// fsync of many files at once with no thread of this process waiting on
// each: Linux AIO runs each sync on the kernel's own workers, and the file
// system commits the ones in flight together.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace varnello::image {

class FileSyncs {
 public:
  // The process's own; without AIO every start() returns 0.
  static FileSyncs& shared();

  // Starts an fsync of fd; a ticket for wait(), or 0 when it could not be
  // started (then the caller syncs as usual). fd must stay open until then.
  std::uint64_t start(int fd);

  // Waits for the ticket's fsync: its errno, 0 when the file is synced.
  int wait(std::uint64_t ticket);

  FileSyncs(const FileSyncs&) = delete;
  FileSyncs& operator=(const FileSyncs&) = delete;

 private:
  FileSyncs();
  ~FileSyncs();

  unsigned long context_ = 0;  // aio_context_t
  bool usable_ = false;
  std::mutex mutex_;  // next_ and done_; one waiter at a time
  std::uint64_t next_ = 1;
  std::unordered_map<std::uint64_t, int> done_;  // reaped for other tickets
};

}  // namespace varnello::image
