// "varnello-pack batch": every texture set under some folders, packed with
// one preset, incrementally and in parallel.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace varnello::batch {

// args are those after "batch". Returns the exit status: 0 every set packed
// or up to date, 1 a set failed or was skipped, 2 a usage error. On SIGINT
// or SIGTERM no new set starts, the running ones finish and are recorded,
// then the process ends by that signal.
int run_batch(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace varnello::batch
