#include "batch/plan.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "batch/canonical_paths.h"
#include "engine/parallel.h"

namespace varnello::batch {

namespace fs = std::filesystem;

std::vector<SetPlan> make_plan(std::vector<TextureSet> sets, const Preset& preset, const OutputTemplate& out) {
  CanonicalPaths canonical;
  return make_plan(std::move(sets), preset, out, canonical);
}

namespace {

// A set's plan costs some microseconds, against a merged pixel's nanosecond
// (the unit of engine::parallel_for's cost): tens of thousands of sets are
// planned on all cores, a few on this thread.
constexpr std::size_t SET_COST = 4000;

std::vector<Role> roles_of(const TextureSet& s) {
  std::vector<Role> present;
  for (const auto& [role, files] : s.files) present.push_back(role);
  return present;
}

// The files the preset reads move from the set to its plan.
void take_files(TextureSet& s, const Preset& preset, SetPlan& p) {
  for (const Role role : roles_taken(preset, roles_of(s))) {
    auto taken = s.files.extract(role);
    if (taken.mapped().size() == 1) p.inputs.emplace(role, std::move(taken.mapped().front()));
    else p.ambiguous.emplace(role, std::move(taken.mapped()));
  }
  p.set = std::move(s);
}

}  // namespace

std::vector<SetPlan> make_plan(std::vector<TextureSet> sets, const Preset& preset, const OutputTemplate& out,
                               CanonicalPaths& canonical, const TakenNames* in_sets) {
  // Canonical names, kept by `canonical` for as long as the plan is made;
  // the few it cannot make are kept here. Only this thread asks for them.
  std::deque<std::string> unresolved;
  auto same_file_key = [&](const fs::path& p) -> std::string_view {
    std::error_code ec;
    const std::string& c = canonical.text_of(p, ec);
    if (!ec) return c;
    return unresolved.emplace_back(fs::absolute(p).lexically_normal().native());
  };
  const auto n = static_cast<std::ptrdiff_t>(sets.size());
  std::vector<SetPlan> plans(sets.size());
  // An output that is there already was listed, and its name is known.
  std::vector<const std::string*> listed(sets.size());
  engine::parallel_for(n, SET_COST, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(last); ++i) {
      const TextureSet& s = sets[i];
      plans[i].missing = missing_roles(preset, roles_of(s));
      plans[i].output = out.expand(s.dir, s.name, preset.suffix, s.tokens, s.udim);
      listed[i] = canonical.listed_text(plans[i].output);
    }
  });
  // Keyed by text: each is one canonical name a file. Every set's output
  // first, then every input looked up among them: a project has five
  // times as many inputs as outputs.
  std::unordered_map<std::string_view, std::size_t> outputs;  // to the first set that writes it
  outputs.reserve(sets.size());
  std::vector<std::string_view> output_keys;
  output_keys.reserve(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    output_keys.push_back(listed[i] ? std::string_view(*listed[i]) : same_file_key(plans[i].output));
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
  engine::parallel_for(n, SET_COST, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(last); ++i) take_files(sets[i], preset, plans[i]);
  });
  return plans;
}

}  // namespace varnello::batch
