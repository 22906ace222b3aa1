// How much of the machine a batch may use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnello::batch {

// Bytes the running sets may announce together: half of the memory
// available now (the cgroup's limit counted), at most 1.5 GiB, so a batch
// stays well inside a 2 GiB footprint even on a large machine.
std::uint64_t default_memory_budget();

}  // namespace varnello::batch
