/*
 * Runs fsyncs through one kernel AIO context shared by the process. start submits a request tagged
 * with a ticket, and wait collects completions until that ticket turns up, keeping results for
 * other tickets in done_.
 */
#include "image/file_syncs.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnello::image {

namespace {

// Syncs in flight at most; past that start() declines and the caller syncs.
constexpr unsigned IN_FLIGHT = 256;

}  // namespace

FileSyncs& FileSyncs::shared() {
  static FileSyncs syncs;
  return syncs;
}

FileSyncs::FileSyncs() {
  // io_setup requires the context to be zero beforehand.
  aio_context_t ctx = 0;
  usable_ = ::syscall(SYS_io_setup, IN_FLIGHT, &ctx) == 0;
  context_ = ctx;
}

FileSyncs::~FileSyncs() { close(); }

void FileSyncs::close() {
  // The exchange lets one caller alone destroy the context, so the destructor may follow an
  // explicit close.
  if (usable_.exchange(false)) ::syscall(SYS_io_destroy, static_cast<aio_context_t>(context_));
}

std::uint64_t FileSyncs::start(int fd) {
  if (!usable_) return 0;
  const std::uint64_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
  iocb cb;
  std::memset(&cb, 0, sizeof cb);
  cb.aio_data = ticket;
  cb.aio_lio_opcode = IOCB_CMD_FSYNC;
  cb.aio_fildes = static_cast<std::uint32_t>(fd);
  iocb* list[1] = {&cb};
  // The kernel copies the request: cb need not outlive the call.
  return ::syscall(SYS_io_submit, static_cast<aio_context_t>(context_), 1L, list) == 1 ? ticket : 0;
}

int FileSyncs::wait(std::uint64_t ticket) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    if (const auto it = done_.find(ticket); it != done_.end()) {
      const int err = it->second;
      // A result is handed out once, so each ticket may be waited for only once.
      done_.erase(it);
      return err;
    }
    io_event events[16];
    // Blocks for at least one completion and takes up to 16. If ticket 2 finishes while ticket 1
    // is awaited, its result is stored and its own waiter finds it without a system call.
    const long n = ::syscall(SYS_io_getevents, static_cast<aio_context_t>(context_), 1L, 16L, events, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (long k = 0; k < n; ++k) {
      done_[events[k].data] = events[k].res < 0 ? static_cast<int>(-events[k].res) : 0;
    }
  }
}

}  // namespace varnello::image
