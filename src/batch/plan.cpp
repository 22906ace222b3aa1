#include "batch/plan.h"

#include <algorithm>
#include <deque>
#include <string_view>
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
  // Canonical names, kept by `canonical` for as long as the plan is made;
  // the few it cannot make are kept here.
  std::deque<std::string> unresolved;
  auto same_file_key = [&](const fs::path& p) -> std::string_view {
    std::error_code ec;
    const std::string& c = canonical.text_of(p, ec);
    if (!ec) return c;
    return unresolved.emplace_back(fs::absolute(p).lexically_normal().native());
  };
  // Keyed by text: each is one canonical name a file.
  std::unordered_map<std::string_view, std::size_t> inputs;  // every file of every set, to its set
  for (std::size_t i = 0; i < sets.size(); ++i) {
    for (const auto& [role, files] : sets[i].files) {
      for (const fs::path& f : files) inputs.emplace(same_file_key(f), i);
    }
  }

  std::vector<SetPlan> plans;
  plans.reserve(sets.size());
  std::unordered_map<std::string_view, std::size_t> outputs;  // to the set that writes it
  for (std::size_t i = 0; i < sets.size(); ++i) {
    TextureSet& s = sets[i];
    SetPlan p;
    std::vector<Role> present;
    for (const auto& [role, files] : s.files) present.push_back(role);
    p.missing = missing_roles(preset, present);
    p.output = out.expand(s.dir, s.name, preset.suffix, s.tokens, s.udim);
    const std::string_view key = same_file_key(p.output);
    if (const auto in = inputs.find(key); in != inputs.end()) {
      p.conflict = "the output " + p.output.string() + " is an input of the set " + sets[in->second].key();
    } else if (const auto [at, fresh] = outputs.emplace(key, i); !fresh) {
      p.conflict = "the output " + p.output.string() + " is also the output of the set " + sets[at->second].key();
    }
    plans.push_back(std::move(p));
  }
  // The files taken move from the sets to the plans, once no set's key is asked for.
  for (std::size_t i = 0; i < sets.size(); ++i) {
    TextureSet& s = sets[i];
    SetPlan& p = plans[i];
    std::vector<Role> present;
    for (const auto& [role, files] : s.files) present.push_back(role);
    for (const Role role : roles_taken(preset, present)) {
      auto taken = s.files.extract(role);
      if (taken.mapped().size() == 1) p.inputs.emplace(role, std::move(taken.mapped().front()));
      else p.ambiguous.emplace(role, std::move(taken.mapped()));
    }
    p.set = std::move(s);
  }
  return plans;
}

}  // namespace varnello::batch
