// SIGINT and SIGTERM as a batch takes them: the first asks for a clean stop
// (no set starts, running ones finish), a second ends the program as it
// would have without the batch.
#pragma once

#include <atomic>

namespace varnello::batch {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Set by the first signal.
  static const std::atomic<bool>& requested();
  // The first signal also writes a byte to `fd` (a pipe a loop polls);
  // -1: none.
  static void wake(int fd);
  // Ends the program by the signal that stopped it, so callers see the
  // signal; returns when none did.
  static void end_as_signalled();
};

}  // namespace varnello::batch
