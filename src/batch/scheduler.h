// One pool of workers for jobs that each announce the memory they will use.
// It knows nothing of what the jobs do, only that their loops are the
// engine's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace varnello::batch {

struct Job {
  std::uint64_t memory = 0;
  std::function<void()> run;  // must not throw
};

struct SchedulerLimits {
  int workers = 1;
  std::uint64_t memory_budget = 0;
};

// Runs the jobs on `workers` threads. A job starts only when the memory of
// the running jobs plus its own fits the budget; one larger than the whole
// budget runs alone. Jobs start in order, except that a later one that fits
// goes ahead of one that does not fit yet. A worker with no job it may
// start helps the engine loops of the running ones (engine::lend_this_thread),
// so the cores stay busy when few jobs fit or few are left. Once `stop` is
// set no job starts, running ones finish. Returns how many jobs ran.
// Meanwhile the calling thread runs `meanwhile` (when given), which should
// return once `workers_ended` has been called: that happens on the last
// worker's thread as it leaves.
std::size_t run_jobs(std::vector<Job>& jobs, const SchedulerLimits& limits, const std::atomic<bool>& stop,
                     const std::function<void()>& meanwhile = {}, const std::function<void()>& workers_ended = {});

}  // namespace varnello::batch
