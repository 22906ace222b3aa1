// Prints what a process started here sees: usable CPUs, then the engine's
// thread count. Run by cpu_budget_test under taskset.
#include <cstdio>

#include "engine/parallel.h"
#include "platform/cpu_budget.h"

int main() {
  std::printf("%d %d\n", varnello::platform::usable_cpu_count(), varnello::engine::worker_threads());
  return 0;
}
