// The engine's worker threads: a pool that sleeps when there is no work, and
// runs a loop on one thread when it is too small to repay waking the others.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>

namespace varnello::engine {

// Work (rows x width, in pixels, times taps where a pixel costs more) below
// which a loop runs on the calling thread. From bench/stages.cpp's
// parallel/ benchmarks: waking the workers costs some 50 us whatever their
// number, about what merging 100-130 thousand pixels on one thread does;
// above that the whole pool is faster.
inline constexpr std::size_t PARALLEL_GRAIN = std::size_t{1} << 17;

// Threads a loop may use, the caller's included: the CPUs the process may
// use (platform::usable_cpu_count), lowered by OMP_NUM_THREADS when it is
// set to a positive number.
int worker_threads();

// While one lives, loops started on this thread run on it alone: for a
// caller that already keeps every core busy with threads of its own, such
// as a batch packing one set per thread.
class LoopsOnThisThread {
 public:
  LoopsOnThisThread();
  ~LoopsOnThisThread();
  LoopsOnThisThread(const LoopsOnThisThread&) = delete;
  LoopsOnThisThread& operator=(const LoopsOnThisThread&) = delete;

 private:
  bool was_inside_;
};

// While one lives, loops started on this thread run on it and on threads
// that lend themselves (lend_this_thread), never on the engine's pool: for
// a caller whose own threads are the pool, such as a batch whose workers,
// when they have no set to start, help the sets that run. Loops inside
// those loops run on their own thread.
class LoopsOnLentThreads {
 public:
  LoopsOnLentThreads();
  ~LoopsOnLentThreads();
  LoopsOnLentThreads(const LoopsOnLentThreads&) = delete;
  LoopsOnLentThreads& operator=(const LoopsOnLentThreads&) = delete;

 private:
  bool was_lent_;
};

// Takes part in the loops other threads start under LoopsOnLentThreads, the
// one with the fewest helpers first, until `done` returns true. `done` is
// asked whenever wake_lent_threads is called or a loop has been helped, and
// at least every 100 ms; it must not block.
void lend_this_thread(const std::function<bool()>& done);
void wake_lent_threads();

// True when a loop started on this thread may run on the engine's own pool:
// it is not inside a loop, nor under LoopsOnThisThread or
// LoopsOnLentThreads. Work worth doing only while other cores would idle
// asks this first.
bool loops_use_the_pool();

namespace detail {
struct Body {
  void (*call)(void* fn, std::ptrdiff_t begin, std::ptrdiff_t end);
  void* fn;
};
// chunks: how many pieces [0, count) is cut into; threads: how many take part.
void run(std::ptrdiff_t count, std::ptrdiff_t chunks, int threads, Body body);
}  // namespace detail

// Calls body(begin, end) over contiguous ranges covering [0, count), on up
// to worker_threads() threads, and returns once all have ended. cost is the
// work of one item in the unit of PARALLEL_GRAIN: a loop of less than a
// grain never leaves the caller, and a loop of n grains takes at most n
// threads. A loop started inside another, or while another thread's loop
// runs, runs on its own thread. The first exception a range throws is
// rethrown here, once the others end.
template <typename Fn>
void parallel_for(std::ptrdiff_t count, std::size_t cost, Fn&& body) {
  if (count <= 0) return;
  const std::size_t work = static_cast<std::size_t>(count) * (cost ? cost : 1);
  // Every thread taking part gets at least a grain: a mid-sized loop does
  // not start or wake the whole pool for a few microseconds of work each.
  const std::size_t grains = work / PARALLEL_GRAIN;
  int threads = grains < static_cast<std::size_t>(worker_threads()) ? static_cast<int>(grains) : worker_threads();
  if (threads > count) threads = static_cast<int>(count);
  if (threads <= 1) {
    body(std::ptrdiff_t{0}, count);
    return;
  }
  // A few ranges a thread, so a thread slowed by others' load holds up less.
  const std::ptrdiff_t chunks = std::min<std::ptrdiff_t>(count, std::ptrdiff_t{threads} * 4);
  auto call = [](void* fn, std::ptrdiff_t b, std::ptrdiff_t e) { (*static_cast<std::remove_reference_t<Fn>*>(fn))(b, e); };
  detail::run(count, chunks, threads, {call, const_cast<void*>(static_cast<const void*>(&body))});
}

// Calls body(i) for every i in [0, count), items handed out in order to
// whichever of up to `threads` threads (0: worker_threads()) is free: for a
// few long items of uneven cost.
template <typename Fn>
void parallel_each(std::ptrdiff_t count, int threads, Fn&& body) {
  if (count <= 0) return;
  if (count == 1) threads = 1;
  else if (threads <= 0 || threads > worker_threads()) threads = worker_threads();
  if (threads > count) threads = static_cast<int>(count);
  auto call = [](void* fn, std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t i = b; i < e; ++i) (*static_cast<std::remove_reference_t<Fn>*>(fn))(i);
  };
  const detail::Body erased{call, const_cast<void*>(static_cast<const void*>(&body))};
  if (threads <= 1) {
    erased.call(erased.fn, 0, count);
    return;
  }
  detail::run(count, count, threads, erased);
}

}  // namespace varnello::engine
