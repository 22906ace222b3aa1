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
                               CanonicalPaths& canonical, const std::unordered_set<std::string_view>* in_sets) {
  // Canonical names, kept by `canonical` for as long as the plan is made;
  // the few it cannot make are kept here.
  std::deque<std::string> unresolved;
  auto same_file_key = [&](const fs::path& p) -> std::string_view {
    std::error_code ec;
    const std::string& c = canonical.text_of(p, ec);
    if (!ec) return c;
    return unresolved.emplace_back(fs::absolute(p).lexically_normal().native());
  };
  std::vector<SetPlan> plans;
  plans.reserve(sets.size());
  // Keyed by text: each is one canonical name a file. Every set's output
  // first, then every input looked up among them: a project has five
  // times as many inputs as outputs.
  std::unordered_map<std::string_view, std::size_t> outputs;  // to the first set that writes it
  outputs.reserve(sets.size());
  std::vector<std::string_view> output_keys;
  output_keys.reserve(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const TextureSet& s = sets[i];
    SetPlan& p = plans.emplace_back();
    std::vector<Role> present;
    for (const auto& [role, files] : s.files) present.push_back(role);
    p.missing = missing_roles(preset, present);
    p.output = out.expand(s.dir, s.name, preset.suffix, s.tokens, s.udim);
    output_keys.push_back(same_file_key(p.output));
    outputs.emplace(output_keys.back(), i);
  }
  // For each output that is also an input, the first set, in order, with that input.
  std::unordered_map<std::string_view, std::size_t> input_of;
  const bool some_input = !in_sets || std::any_of(output_keys.begin(), output_keys.end(),
                                                [&](std::string_view key) { return in_sets->contains(key); });
  for (std::size_t i = 0; some_input && i < sets.size(); ++i) {
    for (const auto& [role, files] : sets[i].files) {
      for (const fs::path& f : files) {
        if (const auto written = outputs.find(same_file_key(f)); written != outputs.end()) input_of.emplace(written->first, i);
      }
    }
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SetPlan& p = plans[i];
    if (const auto in = input_of.find(output_keys[i]); in != input_of.end()) {
      p.conflict = "the output " + p.output.string() + " is an input of the set " + sets[in->second].key();
    } else if (const std::size_t first = outputs.find(output_keys[i])->second; first != i) {
      p.conflict = "the output " + p.output.string() + " is also the output of the set " + sets[first].key();
    }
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
