// What a dry run shows: every set, its files and verdict, and the images
// that matched no role, folder by folder.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_run.h"

namespace varnello::batch {

void print_plan(std::ostream& out, const BatchRun& run);

// "proj/a: 2 images match no role: notes.png, ref.jpg", a line a folder.
void print_unmatched(std::ostream& out, const std::vector<std::pair<std::string, std::vector<std::string>>>& unmatched);

}  // namespace varnello::batch
