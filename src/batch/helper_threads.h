// Short-lived helper threads on stacks mapped once, before any of them runs.
// A thread given its stack by the C library maps the stack and its guard as
// it starts and hands the stack's pages back as it ends; each such change to
// the address space interrupts every other running thread of the process
// (the processors' address caches are flushed), and on a virtual machine
// that costs a tenth of a millisecond apiece: as long as a helper listing a
// folder runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace varnello::batch {

class HelperThreads {
 public:
  // Stacks for up to `count` threads; nothing is mapped when it is 0.
  explicit HelperThreads(int count);
  // Joins every thread started: each must end of itself. The stacks are
  // kept for the next helpers (one set of them, per process).
  ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Runs `run` on a thread of its own, from any thread; false when every
  // stack is taken or no thread can be had.
  bool start(std::function<void()> run);

 private:
  static constexpr std::size_t STACK_SIZE = std::size_t{512} << 10;

  char* stacks_ = nullptr;
  std::size_t size_ = 0;    // of the mapping, stacks_ to its end
  std::size_t stride_ = 0;  // a stack and the guard page below it
  std::vector<pthread_t> threads_;
  std::vector<std::atomic<bool>> started_;
  std::atomic<int> next_{0};
};

}  // namespace varnello::batch
