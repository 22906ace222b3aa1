/*
 * Writes a batch's plan and its unmatched images as text, packing nothing. print_plan() pairs
 * plans and outcomes by index, so run.outcomes needs an entry for every plan before it is called.
 */
#include "batch/plan_text.h"

#include <algorithm>

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

std::string size_text(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string verdict_of(const SetOutcome& o) {
  // Statuses without a case of their own read as "would pack", so a new one that means anything
  // else needs a case here.
  switch (o.status) {
    case Status::Failed: return "cannot pack: " + o.reason;
    case Status::Ambiguous: return "skipped, ambiguous";
    case Status::NoInputs: return "skipped: " + o.reason;
    case Status::UpToDate: return "up to date";
    case Status::NotStarted: return "not assessed: the run was interrupted";
    default: return "would pack";
  }
}

}  // namespace

void print_plan(std::ostream& out, const BatchRun& run) {
  const Preset& preset = run.preset;
  for (std::size_t i = 0; i < run.plans.size(); ++i) {
    const SetPlan& p = run.plans[i];
    const SetOutcome& o = run.outcomes[i];
    out << p.set.key() << " -> " << p.output.string() << ": " << verdict_of(o) << "\n";
    for (const Role r : ROLES) {
      const bool own_channel = preset.holds(r);
      // A role outside the preset's channels still gets a line when its file was taken for another
      // role: a preset with smoothness but not roughness, given only a roughness file, lists both.
      if (!own_channel && !p.inputs.contains(r) && !p.ambiguous.contains(r)) continue;
      // Pads the name to 12 columns. A role name must not be longer, or the unsigned subtraction
      // wraps round to a huge count.
      out << "  " << role_name(r) << std::string(12 - role_name(r).size(), ' ');
      if (const auto in = p.inputs.find(r); in != p.inputs.end()) {
        out << in->second.string();
        if (const auto m = o.files.find(r); m != o.files.end()) {
          // A depth of 8 goes unsaid: "(2048x2048)", but "(2048x2048, 16-bit)".
          out << " (" << size_text(m->second.size) << (m->second.depth == 8 ? "" : ", " + std::to_string(m->second.depth) + "-bit") << ")";
        }
      } else if (const auto amb = p.ambiguous.find(r); amb != p.ambiguous.end()) {
        out << "ambiguous:";
        for (const fs::path& f : amb->second) out << " " << f.string();
      } else if (std::find(p.missing.begin(), p.missing.end(), r) != p.missing.end()) {
        out << "missing, filled with " << missing_role_value(r);
      } else {
        // What is left is a channel with no file that is not missing either, so its twin has one.
        // Naming the twin this way relies on roughness and smoothness being the only roles derived
        // from each other.
        out << "none: the inverse of " << role_name(r == Role::Smoothness ? Role::Roughness : Role::Smoothness);
      }
      out << "\n";
    }
    if (!o.warning.empty()) out << "  " << o.warning << "\n";
  }
}

void print_unmatched(std::ostream& out, const std::vector<std::pair<std::string, std::vector<std::string>>>& unmatched) {
  for (const auto& [folder, names] : unmatched) {
    out << (folder.empty() ? "." : folder) << ": " << names.size() << (names.size() == 1 ? " image matches" : " images match")
        << " no role:";
    for (const std::string& n : names) out << " " << n;
    out << "\n";
  }
}

}  // namespace varnello::batch
