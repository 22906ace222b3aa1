#include "image/temporary_files.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace varnello::image {
namespace {

constexpr int TERMINATING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A save has one temporary file at a time; a batch saves on as many
// threads as there are cores. The places that stay unused cost no memory
// but their pages of address space.
constexpr int SLOTS = 256;

enum State : int { FREE, FILLING, LIVE };

// Zero-filled by the loader and never initialised at run time: setting
// states held beside 4 KiB paths would touch a megabyte of pages at every
// start of the program.
static_assert(FREE == 0, "zero-filled states are free");
constinit std::atomic<int> states[SLOTS]{};
char paths[SLOTS][PATH_MAX];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");

// Set once a handler is removing the files: no file is created after that.
constinit std::atomic<bool> ending{false};
// Creations under way, each a registration and one open() long; the
// handler, which may run on any other thread, waits for them to end so
// that no file it did not see is created before the process ends.
constinit std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free);

void remove_and_end(int signal) {
  const int saved = errno;
  ending.store(true);
  while (creating.load() != 0) {
  }
  for (int i = 0; i < SLOTS; ++i) {
    if (states[i].load() == LIVE) ::unlink(paths[i]);
  }
  // The default action, on this same signal: the process ends as it would
  // have without a handler, and its parent sees which signal it was.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);  // delivered when this handler returns
  errno = saved;
}

sigset_t terminating_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : TERMINATING) sigaddset(&set, s);
  return set;
}

}  // namespace

void remove_temporaries_on_signals() {
  for (const int s : TERMINATING) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = remove_and_end;
    act.sa_mask = terminating_set();  // one handler at a time
    act.sa_flags = SA_RESTART;
    ::sigaction(s, &act, nullptr);
  }
}

namespace detail {

TemporaryRegistration::TemporaryRegistration(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return;
  for (int i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (!states[i].compare_exchange_strong(expected, FILLING)) continue;
    std::memcpy(paths[i], path, length + 1);
    states[i].store(LIVE);
    slot_ = i;
    return;
  }
}

TemporaryRegistration::~TemporaryRegistration() {
  if (slot_ >= 0) states[slot_].store(FREE);
}

TemporaryCreation::TemporaryCreation() {
  creating.fetch_add(1);
  if (ending.load()) {
    // The process is ending by a signal handled on another thread: this
    // file is not made, and the thread waits for the end.
    creating.fetch_sub(1);
    for (;;) ::pause();
  }
}

TemporaryCreation::~TemporaryCreation() { creating.fetch_sub(1); }

TerminatingSignalsHeld::TerminatingSignalsHeld() {
  const sigset_t set = terminating_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

TerminatingSignalsHeld::~TerminatingSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace detail
}  // namespace varnello::image
