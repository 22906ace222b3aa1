#include "batch/freed_memory.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace varnello::batch {

void keep_freed_memory_for_reuse() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD) && defined(M_TOP_PAD)
  // A 1024x1024 set's buffers (planes, merged image, PNG pieces) are 1-4
  // MiB each; the threshold also ends glibc's own raising of it as blocks
  // are freed, so larger ones keep their own mappings.
  constexpr int MAPPED_FROM = 8 << 20;
  constexpr int KEPT_AT_TOP = 16 << 20;
  mallopt(M_MMAP_THRESHOLD, MAPPED_FROM);
  mallopt(M_TRIM_THRESHOLD, KEPT_AT_TOP);
  // A thread's first pool is opened this far at once. The listing's
  // threads make hundreds of thousands of small blocks; grown a page at a
  // time, each growth changes the address space's protections, and every
  // other thread's page fault waits for that.
  mallopt(M_TOP_PAD, KEPT_AT_TOP);
#endif
}

}  // namespace varnello::batch
