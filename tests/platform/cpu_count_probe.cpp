// Prints what a process started here sees: usable CPUs, then the engine's
// thread count. Run by cpu_budget_test under taskset.
//
//   cpu_count_probe            prints "USABLE WORKERS"
//   cpu_count_probe no-stacks  runs a large loop with too little address
//                              space left for any thread's stack; prints
//                              the items done
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/parallel.h"
#include "platform/cpu_budget.h"

namespace {

// The process's mapped address space now, in bytes.
unsigned long long mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "no-stacks") == 0) {
    std::atomic<long> done{0};
    // A thread's stack takes 8 MiB of address space; 4 MiB more than now
    // leaves room for the loop's own allocations but not for a stack.
    const rlimit limit{mapped_bytes() + (4u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    varnello::engine::parallel_for(1000, varnello::engine::PARALLEL_GRAIN,
                                   [&](std::ptrdiff_t b, std::ptrdiff_t e) { done += e - b; });
    std::printf("%ld\n", done.load());
    return 0;
  }
  std::printf("%d %d\n", varnello::platform::usable_cpu_count(), varnello::engine::worker_threads());
  return 0;
}
