// What a batch will do with each set: the file taken for each role of the
// preset, what is missing or ambiguous, and the output it writes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "batch/discovery.h"
#include "batch/output_template.h"
#include "batch/preset_pack.h"

namespace varnello::batch {

struct SetPlan {
  TextureSet set;  // its files less those taken below
  std::map<Role, std::filesystem::path> inputs;                 // one file per role found
  std::map<Role, std::vector<std::filesystem::path>> ambiguous;  // roles with two files or more
  std::vector<Role> missing;  // roles of the preset's channels with no file to come from
  std::filesystem::path output;
  std::string conflict;  // why the output cannot be written, when it cannot
};

// Files of roles the preset does not read are left out. Two sets that would
// write one output, or an output that is some set's input, are conflicts.
std::vector<SetPlan> make_plan(std::vector<TextureSet> sets, const Preset& preset, const OutputTemplate& out);

// The same, with the canonical names discovery has already made and, when
// known, those of every file in the sets (DiscoveryFindings::taken): an
// output none of them is needs no look at the sets' files.
std::vector<SetPlan> make_plan(std::vector<TextureSet> sets, const Preset& preset, const OutputTemplate& out,
                               CanonicalPaths& canonical, const TakenNames* in_sets = nullptr);

}  // namespace varnello::batch
