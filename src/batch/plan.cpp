#include "batch/plan.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "batch/canonical_paths.h"

namespace varnello::batch {

namespace fs = std::filesystem;

std::vector<SetPlan> make_plan(std::vector<TextureSet> sets, const Preset& preset, const OutputTemplate& out) {
  CanonicalPaths canonical;
  return make_plan(std::move(sets), preset, out, canonical);
}

std::vector<SetPlan> make_plan(std::vector<TextureSet> sets, const Preset& preset, const OutputTemplate& out,
                               CanonicalPaths& canonical) {
  auto same_file_key = [&](const fs::path& p) {
    std::error_code ec;
    const std::string& c = canonical.text_of(p, ec);
    return ec ? fs::absolute(p).lexically_normal().native() : c;
  };
  // Keyed by text: each is one canonical name a file.
  std::unordered_map<std::string, std::string> inputs;  // every file of every set, to its set
  for (const TextureSet& s : sets) {
    const std::string set_key = s.key();
    for (const auto& [role, files] : s.files) {
      for (const fs::path& f : files) inputs.emplace(same_file_key(f), set_key);
    }
  }

  std::vector<SetPlan> plans;
  std::unordered_map<std::string, std::string> outputs;  // to the set that writes it
  for (TextureSet& s : sets) {
    SetPlan p;
    std::vector<Role> present;
    for (const auto& [role, files] : s.files) present.push_back(role);
    for (const Role role : roles_taken(preset, present)) {
      const std::vector<fs::path>& files = s.files.at(role);
      if (files.size() == 1) p.inputs[role] = files.front();
      else p.ambiguous[role] = files;
    }
    p.missing = missing_roles(preset, present);
    p.output = out.expand(s.dir, s.name, preset.suffix);
    const std::string key = same_file_key(p.output);
    if (const auto in = inputs.find(key); in != inputs.end()) {
      p.conflict = "the output " + p.output.string() + " is an input of the set " + in->second;
    } else if (const auto [at, fresh] = outputs.emplace(key, s.key()); !fresh) {
      p.conflict = "the output " + p.output.string() + " is also the output of the set " + at->second;
    }
    p.set = std::move(s);
    plans.push_back(std::move(p));
  }
  return plans;
}

}  // namespace varnello::batch
