// A batch packs set after set of about the same size on the same worker
// threads: the buffers one set frees are the ones the next set needs.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnello::batch {

// Has the allocator keep freed blocks of up to a few MiB for reuse instead
// of returning them to the system (glibc's malloc would, as soon as they
// are freed, and map fresh zeroed pages for the next set: a page fault every
// 4 KiB). Blocks of a large set's planes are still mapped and unmapped by
// themselves, so what is kept stays within a few MiB an arena.
void keep_freed_memory_for_reuse();

// Hands `value` over to the end of the process, which takes its memory back
// at once: a last run's hundreds of thousands of names and records are not
// freed block by block (a fifth of a re-run over a large project). Still
// reachable, so a leak checker does not count it.
template <class T>
void keep_until_exit(T&& value) {
  static auto* const kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
}

}  // namespace varnello::batch
