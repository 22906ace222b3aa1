#include "batch/resources.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

namespace varnello::batch {

std::optional<int> omp_thread_limit(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || n <= 0) return std::nullopt;
  return n;
}

int usable_cpus() {
  int cpus = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  if (const char* omp = std::getenv("OMP_NUM_THREADS")) {
    if (const auto limit = omp_thread_limit(omp)) cpus = std::min(cpus, *limit);
  }
  return cpus;
}

namespace {

// "MemAvailable:  123456 kB" from /proc/meminfo, in bytes.
std::optional<std::uint64_t> mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

// What the process's cgroup (v2) still allows, when it has a limit.
std::optional<std::uint64_t> cgroup_room() {
  std::ifstream max_in("/sys/fs/cgroup/memory.max"), cur_in("/sys/fs/cgroup/memory.current");
  std::uint64_t max = 0, current = 0;
  if (!(max_in >> max) || !(cur_in >> current)) return std::nullopt;  // "max": no limit
  return max > current ? max - current : 0;
}

}  // namespace

std::uint64_t default_memory_budget() {
  constexpr std::uint64_t CAP = std::uint64_t{3} << 29;  // 1.5 GiB
  std::uint64_t room = mem_available().value_or(CAP * 2);
  if (const auto cg = cgroup_room()) room = std::min(room, *cg);
  return std::max<std::uint64_t>(std::min(CAP, room / 2), std::uint64_t{64} << 20);
}

}  // namespace varnello::batch
