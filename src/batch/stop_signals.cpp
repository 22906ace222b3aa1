/*
 * Turns SIGINT and SIGTERM into a flag that can be polled. The constructor installs one handler
 * for both and keeps the former actions, which the destructor puts back. The state is global
 * because a signal handler gets no object, and atomic without locks because it may interrupt code
 * at any point.
 */
#include "batch/stop_signals.h"

#include <signal.h>
#include <unistd.h>

namespace varnello::batch {

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};
std::atomic<int> wake_fd{-1};
struct sigaction previous_int {}, previous_term {};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_stop_signal(int sig) {
  // exchange lets just one signal see false. A later one restores the former action and raises
  // itself again; it is blocked while its handler runs, so it takes effect on return.
  if (stop_requested.exchange(true)) {
    sigaction(sig, sig == SIGINT ? &previous_int : &previous_term, nullptr);
    raise(sig);
    return;
  }
  stop_signal.store(sig);
  if (const int fd = wake_fd.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace

StopSignals::StopSignals() {
  // Cleared before the handler is installed, so a signal that arrives right after is not lost.
  stop_requested = false;
  stop_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &previous_int);
  sigaction(SIGTERM, &sa, &previous_term);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
}

const std::atomic<bool>& StopSignals::requested() { return stop_requested; }

void StopSignals::wake(int fd) { wake_fd.store(fd); }

void StopSignals::end_as_signalled() {
  if (const int sig = stop_signal.load(); sig != 0) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

}  // namespace varnello::batch
