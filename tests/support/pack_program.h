// The built varnello-pack (VARNELLO_PACK_BIN, set by the test program's
// build) run with an argument vector, its output captured.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace varnello::testing {

// threads: OMP_NUM_THREADS for the run; 0 leaves it as it is, -1 unsets
// it, so the run uses every core it may.
inline platform::ProcessResult run_pack(const std::vector<std::string>& args, int threads = 0) {
  if (threads == 0) return platform::run_process(VARNELLO_PACK_BIN, args, platform::Output::Capture);
  std::vector<std::string> full;
  if (threads > 0) full.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
  if (threads < 0) full.insert(full.end(), {"-u", "OMP_NUM_THREADS"});
  full.push_back(VARNELLO_PACK_BIN);
  full.insert(full.end(), args.begin(), args.end());
  return platform::run_process("/usr/bin/env", full, platform::Output::Capture);
}

}  // namespace varnello::testing
