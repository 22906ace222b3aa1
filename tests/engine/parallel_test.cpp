// The worker pool: every item once, small loops on the caller, errors
// brought back, and loops inside loops or from several threads at once;
// loops helped by lent threads instead of the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/parallel.h"

namespace varnello::engine {
namespace {

// How often each index was visited by parallel_for(count, cost).
std::vector<int> visits(std::ptrdiff_t count, std::size_t cost) {
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
  parallel_for(count, cost, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    EXPECT_LE(0, b);
    EXPECT_LT(b, e);
    EXPECT_LE(e, count);
    for (std::ptrdiff_t i = b; i < e; ++i) seen[static_cast<std::size_t>(i)]++;
  });
  std::vector<int> out;
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

TEST(ParallelFor, EveryItemExactlyOnce) {
  struct Case {
    std::ptrdiff_t count;
    std::size_t cost;
  };
  const Case cases[] = {{1, 1}, {7, 1}, {1, PARALLEL_GRAIN * 64}, {3, PARALLEL_GRAIN * 64},
                        {1000, PARALLEL_GRAIN}, {8193, PARALLEL_GRAIN / 7}, {100003, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items of cost " << c.cost);
    EXPECT_EQ(visits(c.count, c.cost), std::vector<int>(static_cast<std::size_t>(c.count), 1));
  }
  parallel_for(0, 1, [](std::ptrdiff_t, std::ptrdiff_t) { ADD_FAILURE() << "called for no items"; });
}

TEST(ParallelFor, BelowTheGrainStaysOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  int calls = 0;
  parallel_for(64, PARALLEL_GRAIN / 128, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(e, 64);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
}

TEST(ParallelFor, LargeLoopsSpreadOverTheWorkers) {
  if (worker_threads() < 2) GTEST_SKIP() << "one usable CPU";
  std::mutex lock;
  std::set<std::thread::id> ids;
  // Slow ranges, so the workers are surely awake before the caller is done.
  parallel_for(worker_threads() * 4, PARALLEL_GRAIN, [&](std::ptrdiff_t, std::ptrdiff_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> g(lock);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_GT(ids.size(), 1u);
  EXPECT_LE(ids.size(), static_cast<std::size_t>(worker_threads()));
}

TEST(ParallelFor, AnErrorComesBackAndThePoolWorksOn) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_THROW(parallel_for(1000, PARALLEL_GRAIN,
                              [](std::ptrdiff_t b, std::ptrdiff_t e) {
                                if (b <= 500 && 500 < e) throw std::runtime_error("row 500");
                              }),
                 std::runtime_error);
    EXPECT_EQ(visits(1000, PARALLEL_GRAIN), std::vector<int>(1000, 1));
  }
}

TEST(ParallelFor, LoopsInsideLoopsAndFromSeveralThreads) {
  std::atomic<long> total{0};
  auto nested = [&] {
    parallel_for(16, PARALLEL_GRAIN * 8, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
      for (std::ptrdiff_t i = b; i < e; ++i) {
        parallel_for(100, PARALLEL_GRAIN, [&](std::ptrdiff_t ib, std::ptrdiff_t ie) { total += ie - ib; });
      }
    });
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) callers.emplace_back([&] {
    for (int k = 0; k < 20; ++k) nested();
  });
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 4L * 20 * 16 * 100);
}

TEST(ParallelFor, LoopsOnThisThreadKeepsLargeLoopsOnTheCallerUntilItEnds) {
  if (worker_threads() < 2) GTEST_SKIP() << "one usable CPU";
  const auto caller = std::this_thread::get_id();
  auto threads_used = [&] {
    std::mutex lock;
    std::set<std::thread::id> ids;
    parallel_for(worker_threads() * 4, PARALLEL_GRAIN, [&](std::ptrdiff_t, std::ptrdiff_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> g(lock);
      ids.insert(std::this_thread::get_id());
    });
    return ids;
  };
  {
    const LoopsOnThisThread alone;
    {
      const LoopsOnThisThread nested;
    }
    EXPECT_EQ(threads_used(), std::set<std::thread::id>{caller});  // still alone after the inner one ended
    std::set<std::thread::id> each;
    parallel_each(8, 0, [&](std::ptrdiff_t) { each.insert(std::this_thread::get_id()); });
    EXPECT_EQ(each, std::set<std::thread::id>{caller});
  }
  EXPECT_GT(threads_used().size(), 1u);
}

// Work done ahead on idle cores (mapping a decoder's pages) asks this.
TEST(ParallelFor, LoopsUseThePoolOnlyOutsideLoopsAndTheScopesThatKeepThemOff) {
  EXPECT_TRUE(loops_use_the_pool());
  {
    const LoopsOnThisThread alone;
    EXPECT_FALSE(loops_use_the_pool());
  }
  {
    const LoopsOnLentThreads shared;
    EXPECT_FALSE(loops_use_the_pool());
  }
  std::atomic<int> inside_and_on{0};
  parallel_for(worker_threads() * 4, PARALLEL_GRAIN, [&](std::ptrdiff_t, std::ptrdiff_t) {
    if (loops_use_the_pool()) ++inside_and_on;
  });
  EXPECT_EQ(inside_and_on.load(), 0);
  EXPECT_TRUE(loops_use_the_pool());
}

TEST(ParallelEach, OneThreadTakesItemsInOrderOnTheCaller) {
  std::vector<std::ptrdiff_t> order;
  const auto caller = std::this_thread::get_id();
  parallel_each(50, 1, [&](std::ptrdiff_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  std::vector<std::ptrdiff_t> expected(50);
  for (std::ptrdiff_t i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
}

TEST(ParallelEach, EveryItemOnceOnAnyThreadCount) {
  for (int threads : {0, 2, 3, 1000}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> seen(257);
    parallel_each(257, threads, [&](std::ptrdiff_t i) { seen[static_cast<std::size_t>(i)]++; });
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  }
}

// Threads that take part in a loop started under LoopsOnLentThreads. Each
// range waits (two seconds at most) until `expected` threads have been seen,
// so the count does not hang on how the machine schedules short ranges.
struct Helpers {
  std::mutex lock;
  std::condition_variable seen_more;
  std::set<std::thread::id> ids;
  std::size_t expected = 1;
  std::atomic<long> items{0};
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::seconds(2);

  void range(std::ptrdiff_t b, std::ptrdiff_t e) {
    // A loop inside stays on the thread of its range.
    const auto here = std::this_thread::get_id();
    parallel_for(64, PARALLEL_GRAIN, [&](std::ptrdiff_t, std::ptrdiff_t) { EXPECT_EQ(std::this_thread::get_id(), here); });
    items += e - b;
    std::unique_lock<std::mutex> g(lock);
    ids.insert(here);
    seen_more.notify_all();
    seen_more.wait_until(g, until, [&] { return ids.size() >= expected; });
  }
};

TEST(LentThreads, LoopsAreHelpedByLentThreadsOnlyAndEveryItemRunsOnce) {
  if (worker_threads() < 3) GTEST_SKIP() << "fewer than three usable CPUs";
  const auto caller = std::this_thread::get_id();
  const std::ptrdiff_t count = worker_threads() * 4;
  {
    // Nobody lends: the caller does it all.
    const LoopsOnLentThreads shared;
    Helpers h;
    parallel_for(count, PARALLEL_GRAIN, [&](std::ptrdiff_t b, std::ptrdiff_t e) { h.range(b, e); });
    EXPECT_EQ(h.ids, std::set<std::thread::id>{caller});
    EXPECT_EQ(h.items.load(), count);
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> lenders;
  std::set<std::thread::id> lender_ids;
  for (int t = 0; t < 2; ++t) {
    lenders.emplace_back([&] { lend_this_thread([&] { return done.load(); }); });
    lender_ids.insert(lenders.back().get_id());
  }
  {
    const LoopsOnLentThreads shared;
    Helpers h;
    h.expected = 3;
    parallel_for(count, PARALLEL_GRAIN, [&](std::ptrdiff_t b, std::ptrdiff_t e) { h.range(b, e); });
    EXPECT_EQ(h.items.load(), count);
    std::set<std::thread::id> expected = lender_ids;
    expected.insert(caller);
    EXPECT_EQ(h.ids, expected);
    // An error still comes back to the caller, the lenders stay lent.
    EXPECT_THROW(parallel_for(count, PARALLEL_GRAIN, [](std::ptrdiff_t, std::ptrdiff_t) { throw std::runtime_error("x"); }),
                 std::runtime_error);
  }
  // Outside the scope loops go back to the pool, whose threads are others.
  Helpers pooled;
  pooled.expected = 2;
  parallel_for(count, PARALLEL_GRAIN, [&](std::ptrdiff_t b, std::ptrdiff_t e) { pooled.range(b, e); });
  for (const auto& id : pooled.ids) EXPECT_FALSE(lender_ids.contains(id));
  done = true;
  wake_lent_threads();
  for (auto& t : lenders) t.join();
}

}  // namespace
}  // namespace varnello::engine
