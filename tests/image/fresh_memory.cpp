/*
 * Replaces the program's global operator new and delete, so that tests can choose what new blocks
 * contain and see how large a request was. The new forms all go through allocate, which reads the
 * fill byte and raises the recorded maximum; both are atomic because threads may allocate at once.
 */
#include "fresh_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// An int, so that -1 can mean no filling beside the byte values 0 to 255.
std::atomic<int> fill_byte{-1};
std::atomic<std::size_t> largest{0};

void* allocate(std::size_t n) {
  // malloc(0) may return null, which would look like a failure.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int fill = fill_byte.load(std::memory_order_relaxed);
  if (fill >= 0) std::memset(p, fill, n);
  std::size_t seen = largest.load();
  // A failed exchange reloads seen, so the loop ends once the maximum is at least n.
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
  return p;
}

}  // namespace

namespace imgtest {

void fill_fresh_memory_with(std::optional<unsigned char> byte) { fill_byte = byte ? int{*byte} : -1; }
std::size_t largest_fresh_block() { return largest.load(); }
void reset_largest_fresh_block() { largest = 0; }

}  // namespace imgtest

// Replacements of the global allocation functions; the arrays (rasters are
// new[]) and the plain forms share one allocator.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
