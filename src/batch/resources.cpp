#include "batch/resources.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace varnello::batch {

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
