#include "batch/scheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varnello::batch {

std::size_t run_jobs(std::vector<Job>& jobs, const SchedulerLimits& limits, const std::atomic<bool>& stop) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> taken(jobs.size(), false);
  std::size_t first_open = 0;  // every job before it is taken
  std::uint64_t in_use = 0;
  int running = 0;
  std::size_t ran = 0;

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
      if (first_open == jobs.size() || stop.load()) return;
      const std::size_t i = pick();
      if (i == jobs.size()) {
        // Woken by a finishing job; the timeout only notices `stop`.
        changed.wait_for(lock, std::chrono::milliseconds(100));
        continue;
      }
      taken[i] = true;
      in_use += jobs[i].memory;
      ++running;
      ++ran;
      lock.unlock();
      jobs[i].run();
      lock.lock();
      in_use -= jobs[i].memory;
      --running;
      changed.notify_all();
    }
  };

  const int count = std::max(1, std::min<int>(limits.workers, static_cast<int>(std::max<std::size_t>(jobs.size(), 1))));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  return ran;
}

}  // namespace varnello::batch
