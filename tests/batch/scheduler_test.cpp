// The pool that admits jobs by the memory they announce.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "batch/finisher.h"
#include "batch/resources.h"
#include "batch/scheduler.h"
#include "engine/parallel.h"

namespace varnello::batch {
namespace {

using namespace std::chrono_literals;

// Watches what runs at once. With `hold` set, each job waits (for two seconds at
// most) until that many have been seen running together, so the peak does not
// depend on how the machine happens to schedule short jobs.
struct Meter {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t memory = 0, peak_memory = 0;
  int running = 0, peak_running = 0;
  int hold = 0;
  std::vector<int> order;
  std::vector<int> runs_per_job;

  Job job(int id, std::uint64_t memory_of_job, std::chrono::milliseconds length = 2ms) {
    return {memory_of_job, [this, id, memory_of_job, length] {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        memory += memory_of_job;
        peak_memory = std::max(peak_memory, memory);
        peak_running = std::max(peak_running, ++running);
        order.push_back(id);
        ++runs_per_job[static_cast<std::size_t>(id)];
      }
      changed.notify_all();
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 2s, [this] { return peak_running >= hold; });
      }
      std::this_thread::sleep_for(length);
      const std::lock_guard<std::mutex> lock(mutex);
      memory -= memory_of_job;
      --running;
    }};
  }
};

TEST(Scheduler, BoundsWorkersAndMemoryAndRunsEveryJobOnce) {
  struct Case {
    int workers;
    std::uint64_t budget;
    std::vector<std::uint64_t> memory;
    std::uint64_t expected_peak_memory_at_most;
    int expected_peak_running;  // reached: each job is held until it is
    int peak_running_at_most;   // what the workers and the budget allow
  };
  const std::vector<Case> cases = {
      {4, 1000, std::vector<std::uint64_t>(40, 100), 400, 4, 4},  // workers bound
      {8, 300, std::vector<std::uint64_t>(40, 100), 300, 3, 3},   // memory bound
      {1, 100, std::vector<std::uint64_t>(5, 100), 100, 1, 1},
      // A small job goes ahead of a big one; once a big one is done, three
      // small ones may run together.
      {6, 250, {200, 50, 200, 50, 200, 50}, 250, 2, 3},
      {4, 100, {500, 500, 20, 500}, 500, 1, 1},  // larger than the budget: alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    Meter meter;
    meter.hold = c.expected_peak_running;
    meter.runs_per_job.assign(c.memory.size(), 0);
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < c.memory.size(); ++i) jobs.push_back(meter.job(static_cast<int>(i), c.memory[i], 5ms));
    const std::atomic<bool> stop{false};
    EXPECT_EQ(run_jobs(jobs, {c.workers, c.budget}, stop), c.memory.size());
    EXPECT_LE(meter.peak_memory, c.expected_peak_memory_at_most);
    EXPECT_GE(meter.peak_running, c.expected_peak_running);
    EXPECT_LE(meter.peak_running, c.peak_running_at_most);
    EXPECT_TRUE(std::all_of(meter.runs_per_job.begin(), meter.runs_per_job.end(), [](int n) { return n == 1; }));
  }
}

TEST(Scheduler, StopLetsRunningJobsFinishAndStartsNoMore) {
  Meter meter;
  meter.runs_per_job.assign(50, 0);
  std::atomic<bool> stop{false};
  std::vector<Job> jobs;
  for (int i = 0; i < 50; ++i) jobs.push_back(meter.job(i, 1, 5ms));
  jobs[3].run = [&, inner = jobs[3].run] {
    inner();
    stop = true;
  };
  const std::size_t ran = run_jobs(jobs, {2, 100}, stop);
  EXPECT_GE(ran, 4u);
  EXPECT_LE(ran, 6u);  // at most the one running beside it, and one taken as the flag rose
  EXPECT_EQ(meter.order.size(), ran);
  EXPECT_EQ(meter.running, 0);
}

TEST(Scheduler, WorkersWithNoJobToStartHelpTheLoopsOfTheRunningOnes) {
  if (engine::worker_threads() < 2) GTEST_SKIP() << "one usable CPU";
  // The budget lets one job run at a time, so three of the four workers
  // have nothing to start. Each range waits (two seconds at most) until a
  // second thread has joined its loop.
  std::mutex lock;
  std::condition_variable joined;
  std::vector<std::set<std::thread::id>> threads_of_job(3);
  std::set<std::thread::id> all;
  const auto main_thread = std::this_thread::get_id();
  std::vector<Job> jobs;
  for (std::size_t j = 0; j < threads_of_job.size(); ++j) {
    jobs.push_back({100, [&, j] {
      const auto until = std::chrono::steady_clock::now() + 2s;
      engine::parallel_for(engine::worker_threads() * 4, engine::PARALLEL_GRAIN, [&](std::ptrdiff_t, std::ptrdiff_t) {
        std::unique_lock<std::mutex> g(lock);
        threads_of_job[j].insert(std::this_thread::get_id());
        all.insert(std::this_thread::get_id());
        joined.notify_all();
        joined.wait_until(g, until, [&] { return threads_of_job[j].size() >= 2; });
      });
    }});
  }
  const std::atomic<bool> stop{false};
  EXPECT_EQ(run_jobs(jobs, {4, 100}, stop), jobs.size());
  for (const auto& ids : threads_of_job) EXPECT_GE(ids.size(), 2u);
  EXPECT_LE(all.size(), 4u);  // the workers and no one else
  EXPECT_FALSE(all.contains(main_thread));
}

// The finishing steps the workers hand on run on the calling thread, in the
// order they came, with at most the limit waiting; and all of them before
// run_jobs returns, the last worker's end closing the finisher.
TEST(Scheduler, HandedOnTasksRunOnTheCallingThreadWhileTheWorkersGoOn) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    constexpr int JOBS = 40;
    Finisher finisher(limit);
    // Handing on holds its own lock, so `handed` is in the order of add().
    std::mutex hand_mutex, finish_mutex;
    std::vector<int> handed, finished;
    std::atomic<std::size_t> waiting{0}, most_waiting{0};
    bool off_caller = false;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<Job> jobs;
    for (int i = 0; i < JOBS; ++i) {
      jobs.push_back({0, [&, i] {
        const std::lock_guard<std::mutex> lock(hand_mutex);
        const std::size_t now = ++waiting;
        most_waiting = std::max(most_waiting.load(), now);
        finisher.add([&, i] {
          std::this_thread::sleep_for(1ms);
          const std::lock_guard<std::mutex> task_lock(finish_mutex);
          off_caller = off_caller || std::this_thread::get_id() != caller;
          finished.push_back(i);
          --waiting;
        });
        handed.push_back(i);
      }});
    }
    std::atomic<bool> stop{false};
    EXPECT_EQ(run_jobs(jobs, {4, 0}, stop, [&] { finisher.run_until_closed(); }, [&] { finisher.close(); }),
              static_cast<std::size_t>(JOBS));
    EXPECT_EQ(finished, handed);
    EXPECT_EQ(finished.size(), static_cast<std::size_t>(JOBS));
    EXPECT_FALSE(off_caller);
    // Counted before add() returns: the one being handed on, the limit
    // queued, and the one being run.
    EXPECT_LE(most_waiting.load(), limit + 2);
  }
}

// What the tasks leave to be done together runs whenever none is waiting
// and once more after the last task, before run_until_closed returns.
TEST(Scheduler, FinisherRunsItsIdleStepAfterTheTasks) {
  Finisher finisher(8);
  std::vector<int> left;  // tasks done since the idle step last ran
  std::vector<std::vector<int>> rounds;
  std::thread feeder([&] {
    for (int i = 0; i < 30; ++i) {
      finisher.add([&, i] { left.push_back(i); });
      if (i % 7 == 0) std::this_thread::sleep_for(2ms);  // lets the queue run dry now and then
    }
    finisher.close();
  });
  finisher.run_until_closed([&] {
    if (!left.empty()) rounds.push_back(std::exchange(left, {}));
  });
  feeder.join();
  EXPECT_TRUE(left.empty()) << "tasks after the last idle step";
  std::vector<int> all;
  for (const auto& r : rounds) all.insert(all.end(), r.begin(), r.end());
  std::vector<int> expected(30);
  for (int i = 0; i < 30; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(all, expected);
  EXPECT_GE(rounds.size(), 2u) << "the queue ran dry, so the idle step ran between tasks";
}

TEST(Resources, MemoryBudgetWithinItsBounds) {
  EXPECT_GE(default_memory_budget(), std::uint64_t{64} << 20);
  EXPECT_LE(default_memory_budget(), std::uint64_t{3} << 29);
}

}  // namespace
}  // namespace varnello::batch
