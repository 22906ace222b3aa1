// A batch packs set after set of about the same size on the same worker
// threads: the buffers one set frees are the ones the next set needs.
#pragma once

namespace varnello::batch {

// Has the allocator keep freed blocks of up to a few MiB for reuse instead
// of returning them to the system (glibc's malloc would, as soon as they
// are freed, and map fresh zeroed pages for the next set: a page fault every
// 4 KiB). Blocks of a large set's planes are still mapped and unmapped by
// themselves, so what is kept stays within a few MiB an arena.
void keep_freed_memory_for_reuse();

}  // namespace varnello::batch
