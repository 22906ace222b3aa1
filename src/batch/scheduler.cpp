#include "batch/scheduler.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "engine/parallel.h"

namespace varnello::batch {

std::size_t run_jobs(std::vector<Job>& jobs, const SchedulerLimits& limits, const std::atomic<bool>& stop,
                     const std::function<void()>& meanwhile, const std::function<void()>& workers_ended) {
  if (jobs.empty()) return 0;
  std::mutex mutex;
  std::vector<bool> taken(jobs.size(), false);
  std::size_t first_open = 0;  // every job before it is taken
  std::uint64_t in_use = 0;
  int running = 0;
  std::size_t ran = 0;
  std::atomic<std::uint64_t> finished{0};  // jobs ended so far, for the lent threads' wake-up

  // The next job that fits, or jobs.size() when none does right now.
  auto pick = [&]() -> std::size_t {
    for (std::size_t i = first_open; i < jobs.size(); ++i) {
      if (taken[i]) continue;
      const std::uint64_t need = jobs[i].memory;
      const bool fits = need <= limits.memory_budget && in_use + need <= limits.memory_budget;
      if (fits || running == 0) return i;
    }
    return jobs.size();
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      while (first_open < jobs.size() && taken[first_open]) ++first_open;
      const bool none_to_start = first_open == jobs.size() || stop.load();
      if (none_to_start && running == 0) return;
      const std::size_t i = none_to_start ? jobs.size() : pick();
      if (i == jobs.size()) {
        // Nothing this worker may start until a running job ends: until
        // then it helps the running jobs' loops (the timeout notices `stop`).
        const std::uint64_t seen = finished.load();
        lock.unlock();
        engine::lend_this_thread([&] { return finished.load() != seen || stop.load(); });
        lock.lock();
        continue;
      }
      taken[i] = true;
      in_use += jobs[i].memory;
      ++running;
      ++ran;
      lock.unlock();
      {
        const engine::LoopsOnLentThreads helped;
        jobs[i].run();
      }
      lock.lock();
      in_use -= jobs[i].memory;
      --running;
      finished.fetch_add(1);
      engine::wake_lent_threads();
    }
  };

  const int count = std::max(1, limits.workers);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  std::atomic<int> live{count};
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      worker();
      if (live.fetch_sub(1) == 1 && workers_ended) workers_ended();
    });
  }
  if (meanwhile) meanwhile();
  for (std::thread& t : threads) t.join();
  return ran;
}

}  // namespace varnello::batch
