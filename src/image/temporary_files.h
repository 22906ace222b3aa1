// The hidden temporary files of saves in progress, so that a terminating
// signal does not leave them behind.
#pragma once

#include <signal.h>

namespace varnello::image {

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove the
// temporary files of unfinished saves and then end the process by the same
// signal, as if no handler had been there. A signal the process ignores
// stays ignored. Call once, early in main.
void remove_temporaries_on_signals();

namespace detail {

// One temporary file's place in the list the signal handler reads. The
// path is copied into storage set aside in advance: the handler may not
// allocate. While a registration is alive the handler removes the file;
// register before creating, inside a TemporaryCreation.
class TemporaryRegistration {
 public:
  // Without a free place, or for a path too long to copy, the file is
  // simply not removed by a signal.
  explicit TemporaryRegistration(const char* path);
  ~TemporaryRegistration();  // the handler forgets the file
  TemporaryRegistration(const TemporaryRegistration&) = delete;
  TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;

 private:
  int slot_ = -1;
};

// Holds the terminating signals back on the calling thread for its
// lifetime, so that a step such as "create, then register" or "rename,
// then forget" is not cut in two.
class TerminatingSignalsHeld {
 public:
  TerminatingSignalsHeld();
  ~TerminatingSignalsHeld();
  TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
  TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Held around "register, then create" (after TerminatingSignalsHeld): a
// terminating signal handled on another thread meanwhile waits for the
// creation to end before it removes the registered files, and once that
// handler has begun no creation starts (the thread waits for the end).
class TemporaryCreation {
 public:
  TemporaryCreation();
  ~TemporaryCreation();
  TemporaryCreation(const TemporaryCreation&) = delete;
  TemporaryCreation& operator=(const TemporaryCreation&) = delete;
};

}  // namespace detail
}  // namespace varnello::image
