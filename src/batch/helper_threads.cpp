#include "batch/helper_threads.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <utility>

namespace varnello::batch {

namespace {

// The stacks of helpers that have ended are kept for the next ones rather
// than unmapped: unmapping them would flush the address caches of every
// processor the helpers ran on, a tenth of a millisecond.
std::mutex spare_mutex;
char* spare_stacks = nullptr;
std::size_t spare_size = 0;

void* run_helper(void* run) {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(run));
  (*owned)();
  return nullptr;
}

}  // namespace

HelperThreads::HelperThreads(int count)
    : threads_(count > 0 ? static_cast<std::size_t>(count) : 0), started_(threads_.size()) {
  if (threads_.empty()) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  stride_ = STACK_SIZE + page;
  size_ = stride_ * threads_.size();
  {
    const std::lock_guard<std::mutex> lock(spare_mutex);
    if (spare_stacks && spare_size >= size_) {
      stacks_ = std::exchange(spare_stacks, nullptr);
      size_ = std::exchange(spare_size, 0);
      return;
    }
  }
  void* mapped =
      ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) {
    threads_.clear();
    return;
  }
  stacks_ = static_cast<char*>(mapped);
  // Stacks grow down: a page no thread may touch below each one.
  for (std::size_t i = 0; i < size_ / stride_; ++i) ::mprotect(stacks_ + i * stride_, page, PROT_NONE);
}

HelperThreads::~HelperThreads() {
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (started_[i].load(std::memory_order_acquire)) ::pthread_join(threads_[i], nullptr);
  }
  if (!stacks_) return;
  {
    const std::lock_guard<std::mutex> lock(spare_mutex);
    if (size_ > spare_size) {
      std::swap(stacks_, spare_stacks);
      std::swap(size_, spare_size);
    }
  }
  if (stacks_) ::munmap(stacks_, size_);
}

bool HelperThreads::start(std::function<void()> run) {
  const int slot = next_.fetch_add(1);
  if (slot >= static_cast<int>(threads_.size())) return false;
  const auto i = static_cast<std::size_t>(slot);
  const std::size_t page = stride_ - STACK_SIZE;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  bool ok = ::pthread_attr_setstack(&attr, stacks_ + i * stride_ + page, STACK_SIZE) == 0;
  auto owned = std::make_unique<std::function<void()>>(std::move(run));
  ok = ok && ::pthread_create(&threads_[i], &attr, run_helper, owned.get()) == 0;
  ::pthread_attr_destroy(&attr);
  if (!ok) return false;
  owned.release();
  started_[i].store(true, std::memory_order_release);
  return true;
}

}  // namespace varnello::batch
