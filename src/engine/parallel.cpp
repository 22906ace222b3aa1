#include "engine/parallel.h"

#include <atomic>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpu_budget.h"

namespace varnello::engine {

namespace {

// The leading number of OMP_NUM_THREADS ("4" or "4,2"), if positive.
int requested_threads() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (!text) return 0;
  std::string_view s(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  int n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || n <= 0) return 0;
  const std::string_view rest(end, static_cast<std::size_t>(s.data() + s.size() - end));
  if (!rest.empty() && rest.front() != ',' && rest.front() != ' ') return 0;
  return n;
}

thread_local bool inside_loop = false;
thread_local bool lent_loops = false;

struct Job {
  std::ptrdiff_t count = 0;
  std::ptrdiff_t chunks = 0;
  detail::Body body{};
  std::atomic<std::ptrdiff_t> next{0};
  int seats = 0;    // workers that may still join
  int helpers = 0;  // lent threads working on it now
  std::mutex error_lock;
  std::exception_ptr error;

  void work() {
    for (;;) {
      const std::ptrdiff_t c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks) return;
      try {
        body.call(body.fn, count * c / chunks, count * (c + 1) / chunks);
      } catch (...) {
        next.store(chunks, std::memory_order_relaxed);
        std::lock_guard<std::mutex> g(error_lock);
        if (!error) error = std::current_exception();
      }
    }
  }
};

// Workers wait on a condition variable, never in a loop: between loops and
// when the process is idle they take no CPU at all.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // False when another thread's loop holds the pool: the caller then runs
  // the loop alone.
  bool run(Job& job, int helpers) {
    std::unique_lock<std::mutex> one(submit_, std::try_to_lock);
    if (!one.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Started when first needed, so a process with only small loops never
      // starts a thread. A thread the system refuses (no memory for its
      // stack, a process limit) only leaves the loop to fewer threads.
      try {
        while (static_cast<int>(threads_.size()) < helpers) threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        helpers = static_cast<int>(threads_.size());
      }
      if (helpers == 0) return false;
      job.seats = helpers;
      job_ = &job;
      ++generation_;
    }
    wake_.notify_all();
    inside_loop = true;
    job.work();
    inside_loop = false;
    std::unique_lock<std::mutex> g(lock_);
    // No worker joins after this; wait for those that did.
    job_ = nullptr;
    done_.wait(g, [this] { return running_ == 0; });
    return true;
  }

 private:
  void serve() {
    inside_loop = true;
    std::unique_lock<std::mutex> g(lock_);
    std::uint64_t seen = 0;
    for (;;) {
      wake_.wait(g, [&] { return stop_ || (job_ && generation_ != seen); });
      if (stop_) return;
      seen = generation_;
      Job* job = job_;
      if (job->seats == 0) continue;
      --job->seats;
      ++running_;
      g.unlock();
      job->work();
      g.lock();
      if (--running_ == 0) done_.notify_one();
    }
  }

  std::mutex submit_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  Job* job_ = nullptr;
  std::uint64_t generation_ = 0;
  int running_ = 0;
  bool stop_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

// Loops of threads that lend each other the time they have nothing of
// their own to do.
class LentThreads {
 public:
  void run(Job& job, int helpers) {
    {
      std::lock_guard<std::mutex> g(lock_);
      job.seats = helpers;
      open_.push_back(&job);
    }
    wake_.notify_all();
    inside_loop = true;
    job.work();
    inside_loop = false;
    std::unique_lock<std::mutex> g(lock_);
    // No helper joins after this; wait for those that did.
    std::erase(open_, &job);
    left_.wait(g, [&] { return job.helpers == 0; });
  }

  void lend(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> g(lock_);
    while (!done()) {
      Job* job = nullptr;
      for (Job* j : open_) {
        if (j->seats > 0 && j->next.load(std::memory_order_relaxed) < j->chunks &&
            (!job || j->helpers < job->helpers)) {
          job = j;
        }
      }
      if (!job) {
        wake_.wait_for(g, std::chrono::milliseconds(100));
        continue;
      }
      --job->seats;
      ++job->helpers;
      g.unlock();
      inside_loop = true;
      job->work();
      inside_loop = false;
      g.lock();
      if (--job->helpers == 0) left_.notify_all();
    }
  }

  void wake() {
    { const std::lock_guard<std::mutex> g(lock_); }
    wake_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;  // a loop opened, or wake()
  std::condition_variable left_;  // a helper left a loop
  std::vector<Job*> open_;
};

LentThreads& lent_threads() {
  static LentThreads l;
  return l;
}

}  // namespace

int worker_threads() {
  static const int n = [] {
    const int usable = platform::usable_cpu_count();
    const int asked = requested_threads();
    return asked > 0 ? std::min(asked, usable) : usable;
  }();
  return n;
}

LoopsOnThisThread::LoopsOnThisThread() : was_inside_(inside_loop) { inside_loop = true; }
LoopsOnThisThread::~LoopsOnThisThread() { inside_loop = was_inside_; }

LoopsOnLentThreads::LoopsOnLentThreads() : was_lent_(lent_loops) { lent_loops = true; }
LoopsOnLentThreads::~LoopsOnLentThreads() { lent_loops = was_lent_; }

void lend_this_thread(const std::function<bool()>& done) {
  const bool was_inside = inside_loop;
  lent_threads().lend(done);
  inside_loop = was_inside;
}

void wake_lent_threads() { lent_threads().wake(); }

bool loops_use_the_pool() { return !inside_loop && !lent_loops; }

namespace detail {

void run(std::ptrdiff_t count, std::ptrdiff_t chunks, int threads, Body body) {
  Job job;
  job.count = count;
  job.chunks = chunks;
  job.body = body;
  if (inside_loop) {
    body.call(body.fn, 0, count);
    return;
  }
  if (lent_loops) {
    lent_threads().run(job, threads - 1);
  } else if (!pool().run(job, threads - 1)) {
    body.call(body.fn, 0, count);
    return;
  }
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace detail

}  // namespace varnello::engine
