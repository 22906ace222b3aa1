// Mapping a fresh buffer's pages on all the workers before a one-core
// decoder fills it.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "engine/parallel.h"
#include "image/detail.h"

namespace varnello::image::detail {

void map_pages(std::uint8_t* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Where the other cores have work of their own (a batch's other sets),
  // mapping ahead buys nothing, and it holds the address space's lock that
  // their page faults and mappings wait on: the 4096x4096 project packed
  // 5% slower on 15 cores with it.
  if (!engine::loops_use_the_pool()) return;
  constexpr std::uintptr_t PAGE = 4096;
  constexpr std::uintptr_t PIECE = std::uintptr_t{1} << 21;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(PAGE - 1);
  if (end <= begin) return;
  const auto pieces = static_cast<std::ptrdiff_t>((end - begin + PIECE - 1) / PIECE);
  engine::parallel_for(pieces, PIECE, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
    for (std::ptrdiff_t i = first; i < last; ++i) {
      const std::uintptr_t from = begin + static_cast<std::uintptr_t>(i) * PIECE;
      ::madvise(reinterpret_cast<void*>(from), std::min(PIECE, end - from), MADV_POPULATE_WRITE);
    }
  });
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace varnello::image::detail
