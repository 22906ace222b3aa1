// fsync of many files at once with no thread of this process waiting on
// each: Linux AIO runs each sync on the kernel's own workers, and the file
// system commits the ones in flight together.
#pragma once

#include <atomic>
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

  // Ends the context once every started sync has been waited for; later
  // starts return 0. The kernel's teardown of a context waits some tens of
  // milliseconds (as it does at exit when left open), so a caller with other
  // work left runs this beside it.
  void close();

  FileSyncs(const FileSyncs&) = delete;
  FileSyncs& operator=(const FileSyncs&) = delete;

 private:
  FileSyncs();
  ~FileSyncs();

  unsigned long context_ = 0;  // aio_context_t
  std::atomic<bool> usable_{false};
  // Tickets are handed out without the waiters' lock: a wait holds it
  // while the kernel finishes a sync, and the starts must not queue behind.
  std::atomic<std::uint64_t> next_{1};
  std::mutex mutex_;  // done_; one waiter at a time
  std::unordered_map<std::uint64_t, int> done_;  // reaped for other tickets
};

}  // namespace varnello::image
