// The first pass of a batch: what is up to date, what may not be written,
// and what the rest will cost.
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "batch/batch_run.h"
#include "batch/recorded_paths.h"
#include "batch/scheduler.h"
#include "engine/packer.h"
#include "engine/parallel.h"
#include "image/wide.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

std::string size_text(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string missing_text(const SetPlan& p) {
  std::string text;
  for (const Role r : p.missing) {
    text += (text.empty() ? "no file for " : ", ") + std::string(role_name(r)) + " (filled with " +
            missing_role_value(r) + ")";
  }
  return text;
}

std::string ambiguous_text(const SetPlan& p) {
  std::string text;
  for (const auto& [role, files] : p.ambiguous) {
    text += text.empty() ? "" : "; ";
    text.append(std::to_string(files.size())).append(" files for ").append(role_name(role)).append(":");
    for (const fs::path& f : files) text.append(" ").append(f.filename().string());
  }
  return text;
}

// "none of its files feeds the preset's channels (height: rock_height.png)"
std::string no_inputs_text(const SetPlan& p) {
  std::string has;
  for (const auto& [role, files] : p.set.files) {
    for (const fs::path& f : files) has.append(has.empty() ? "" : ", ").append(role_name(role)).append(": ").append(f.filename().string());
  }
  return "none of its files feeds the preset's channels" + (has.empty() ? std::string() : " (" + has + ")");
}

// Why a file named like a role is no image to read, or empty when it is a
// regular file. Nothing is opened: a FIFO would block its reader.
std::string not_regular(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? "a link to nothing" : "";
  }
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

// A role --require asks for that the set has no file for, itself or the one it derives from.
std::optional<Role> required_missing(const SetPlan& p, const std::vector<Role>& required) {
  for (const Role r : required) {
    const auto twin = engine::derived_from(r);
    if (!p.inputs.contains(r) && !(twin && p.inputs.contains(*twin))) return r;
  }
  return std::nullopt;
}

// Different sizes among a set's maps: "ao 1024x1024, roughness 512x512; packed at 512x512".
std::string size_mismatch(const SetOutcome& o, std::optional<Size> fixed) {
  if (o.files.size() < 2) return {};
  std::vector<Size> sizes;
  for (const auto& [role, facts] : o.files) sizes.push_back(facts.size);
  if (std::all_of(sizes.begin(), sizes.end(), [&](Size s) { return s == sizes.front(); })) return {};
  std::string text = "sizes differ: ";
  for (const auto& [role, facts] : o.files) {
    text.append(text.back() == ' ' ? "" : ", ").append(role_name(role)).append(" ").append(size_text(facts.size));
  }
  return text + "; packed at " + size_text(fixed.value_or(*engine::smallest_size(sizes)));
}

// True when the recorded output was made from exactly these inputs and
// options and is still on disk as written, seen from the files' stat alone,
// as the search listed them: nothing hashed, nothing kept.
bool stamps_current(const SetPlan& p, const ManifestEntry* entry, const std::string& options, const SetWork& w,
                    const ListedStamps& listed) {
  if (!entry || entry->options != options || entry->inputs.size() != p.inputs.size()) return false;
  const auto stamp_file = [&](const fs::path& path) -> std::optional<FileStamp> {
    if (const FileStamp* known = listed.find(path)) return *known;
    return batch::stamp_file(path);
  };
  if (stamp_file(p.output) != entry->output_stamp) return false;
  for (const InputRecord& rec : entry->inputs) {
    const auto it = std::find_if(p.inputs.begin(), p.inputs.end(),
                                 [&](const auto& in) { return role_name(in.first) == rec.role; });
    if (it == p.inputs.end() || rec.path != w.recorded.at(it->first) || stamp_file(it->second) != rec.stamp) return false;
  }
  return true;
}

// Whether the output on disk may be replaced: absent, or as the manifest
// recorded it (by stamp, else by content). An output the batch did not
// write, or one changed since, may hold someone's work.
enum class Output { Absent, Ours, NotOurs, ChangedSince };
Output output_state(ManifestCache& manifests, const SetPlan& p, const ManifestEntry* entry) {
  const auto stamp = stamp_file(p.output);
  if (!stamp) return Output::Absent;
  if (entry && *stamp == entry->output_stamp) return Output::Ours;
  const OutputParts parts(p.output);
  const Manifest& m = manifests.get(parts.folder);
  const auto pending = m.pending.find(parts.name);
  if (!entry && pending == m.pending.end()) return Output::NotOurs;
  const std::string hash = hash_file(p.output);
  if (entry && hash == entry->output_hash) return Output::Ours;
  if (pending != m.pending.end() && std::find(pending->second.begin(), pending->second.end(), hash) != pending->second.end()) {
    return Output::Ours;
  }
  return entry ? Output::ChangedSince : Output::NotOurs;
}

// True when the recorded output was made from exactly these inputs and
// options. Hashes inputs whose stat changed, keeping them for the pack.
bool inputs_current(const SetPlan& p, const ManifestEntry* entry, const std::string& options, SetWork& w) {
  if (!entry || entry->options != options || entry->inputs.size() != p.inputs.size()) return false;
  for (const InputRecord& rec : entry->inputs) {
    const auto it = std::find_if(p.inputs.begin(), p.inputs.end(),
                                 [&](const auto& in) { return role_name(in.first) == rec.role; });
    if (it == p.inputs.end()) return false;
    const auto stamp = stamp_file(it->second);
    if (!stamp) return false;
    InputState state{*stamp, rec.path == w.recorded.at(it->first) && *stamp == rec.stamp ? rec.hash : hash_file(it->second)};
    const bool same = state.hash == rec.hash;
    w.known[it->first] = std::move(state);
    if (!same) return false;
  }
  return true;
}

// The verdict on one set before any pixel is read.
SetOutcome judge(BatchRun& run, std::size_t i) {
  const SetPlan& p = run.plans[i];
  const BatchArgs& args = run.args;
  SetWork& w = run.work[i];
  if (!p.ambiguous.empty()) return {Status::Ambiguous, ambiguous_text(p)};
  if (!p.conflict.empty()) return {Status::Failed, p.conflict};
  if (p.inputs.empty()) return {Status::NoInputs, no_inputs_text(p)};
  if (const auto r = required_missing(p, args.required)) {
    return {Status::Failed, "no file for " + std::string(role_name(*r)) + ", which --require asks for"};
  }
  for (const auto& [role, path] : p.inputs) {
    if (const std::string odd = not_regular(path); !odd.empty()) {
      return {Status::Failed, "the " + std::string(role_name(role)) + " file " + path.string() + " is " + odd};
    }
  }
  const ManifestEntry* entry = recorded_entry(run.manifests, p.output);
  const Output output = output_state(run.manifests, p, entry);
  if (!args.overwrite && output == Output::NotOurs) {
    return {Status::Failed, "the output " + p.output.string() + " exists and was not written by varnello-pack (--overwrite replaces it)"};
  }
  if (!args.overwrite && output == Output::ChangedSince) {
    return {Status::Failed, "the output " + p.output.string() + " changed since varnello-pack wrote it (--overwrite replaces it)"};
  }
  if (!args.force && output == Output::Ours && inputs_current(p, entry, run.options, w)) return {Status::UpToDate, ""};
  w.to_pack = true;
  return {p.missing.empty() ? Status::Packed : Status::MissingRoles, missing_text(p)};
}

// The files' sizes and depths, and the pack's memory.
void probe(BatchRun& run, std::size_t i, SetOutcome& o) {
  const SetPlan& p = run.plans[i];
  for (const auto& [role, path] : p.inputs) {
    const image::InputInfo info = image::probe_input(path);
    o.files[role] = {info.size, info.bytes_per_sample * 8};
  }
  o.warning = size_mismatch(o, run.args.settings.size);
  if (!o.warning.empty() && run.args.strict) {
    o = {Status::Failed, o.warning + " (--strict)"};
    run.work[i].to_pack = false;
    return;
  }
  run.work[i].memory = pack_memory(run.preset, p.inputs, run.args.settings, p.output);
}

}  // namespace

// Sets looked up on one thread at a time: some tens of microseconds of work,
// against a thread's start.
constexpr std::size_t SETS_A_RANGE = 256;

void assess_sets(BatchRun& run) {
  const BatchArgs& args = run.args;
  // A set whose files' stat all match its record is up to date without a
  // file read: tens of thousands of them are looked up on the workers, a
  // range each with names of its own, and told in order here. The others,
  // which may need hashing and probing, go to the workers one by one.
  const std::size_t n = run.plans.size();
  std::vector<char> current(n, 0);
  const std::size_t ranges = std::min<std::size_t>(static_cast<std::size_t>(run.workers) * 4, (n + SETS_A_RANGE - 1) / SETS_A_RANGE);
  std::vector<Job> lookups;
  for (std::size_t r = 0; r < ranges; ++r) {
    lookups.push_back({0, [&, r] {
      RecordedPaths recorded;
      for (std::size_t i = n * r / ranges; i < n * (r + 1) / ranges; ++i) {
        const SetPlan& plan = run.plans[i];
        try {
          for (const auto& [role, path] : plan.inputs) run.work[i].recorded[role] = recorded.of(path, plan.output);
          current[i] = !args.force && !args.dry_run && plan.ambiguous.empty() && plan.conflict.empty() &&
                       !plan.inputs.empty() && !required_missing(plan, args.required) &&
                       stamps_current(plan, recorded_entry(run.manifests, plan.output), run.options, run.work[i], run.listed);
        } catch (const std::exception&) {
          // Judged again below, where what went wrong is told.
        }
      }
    }});
  }
  // A small batch's lookups stay on this thread.
  if (lookups.size() == 1) lookups.front().run();
  else run_jobs(lookups, {std::min(run.workers, static_cast<int>(ranges)), 0}, run.stop);
  std::vector<Job> assess;
  for (std::size_t i = 0; i < n; ++i) {
    if (current[i]) {
      run.finished(i, {Status::UpToDate, ""});
      continue;
    }
    assess.push_back({0, [&run, i] {
      const engine::LoopsOnThisThread alone;
      SetOutcome o;
      try {
        o = judge(run, i);
        if (run.work[i].to_pack || (run.args.dry_run && o.status != Status::Failed && o.status != Status::Ambiguous &&
                                    o.status != Status::NoInputs)) {
          probe(run, i, o);
        }
      } catch (const std::exception& e) {
        run.work[i].to_pack = false;
        o = {Status::Failed, e.what()};
      }
      if (run.work[i].to_pack || run.args.dry_run) run.outcomes[i] = std::move(o);
      else run.finished(i, std::move(o));
    }});
  }
  // The assessing has no loops to lend threads to: no more threads than jobs.
  run_jobs(assess, {std::min(run.workers, static_cast<int>(assess.size())), 0}, run.stop);
}

}  // namespace varnello::batch
