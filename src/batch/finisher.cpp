/*
 * A bounded queue between threads: add() blocks while it is full, and run_until_closed() takes
 * tasks out and runs them with the mutex released, so others can add meanwhile.
 */
#include "batch/finisher.h"

namespace varnello::batch {

void Finisher::add(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return tasks_.size() < limit_; });
  tasks_.push_back(std::move(task));
  changed_.notify_all();
}

void Finisher::run_until_closed(const std::function<void()>& when_idle) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty() && when_idle) {
      lock.unlock();
      when_idle();
      lock.lock();
    }
    changed_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
    // Tasks still queued at close() run first; only an empty queue ends the loop.
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    changed_.notify_all();
    lock.unlock();
    task();
    lock.lock();
  }
}

void Finisher::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace varnello::batch
