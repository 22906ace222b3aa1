// The last, disk-bound steps of the sets' saves, handed from the workers to
// the thread that waits for them, so a worker's core goes on to its next set.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace varnello::batch {

class Finisher {
 public:
  // At most `limit` tasks wait; add() blocks beyond that, so the saves in
  // flight (each an open temporary file) stay few.
  explicit Finisher(std::size_t limit) : limit_(limit < 1 ? 1 : limit) {}

  // From any thread; `task` must not throw.
  void add(std::function<void()> task);

  // Runs the tasks in the order they came, until close() and none is left.
  // Whenever none is waiting, and once more before it returns, runs
  // when_idle (when given): what the tasks can leave to be done together.
  void run_until_closed(const std::function<void()>& when_idle = {});

  void close();

 private:
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
};

}  // namespace varnello::batch
