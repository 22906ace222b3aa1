#include "fresh_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<int> fill_byte{-1};

void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int fill = fill_byte.load(std::memory_order_relaxed);
  if (fill >= 0) std::memset(p, fill, n);
  return p;
}

}  // namespace

namespace imgtest {

void fill_fresh_memory_with(std::optional<unsigned char> byte) { fill_byte = byte ? int{*byte} : -1; }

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
