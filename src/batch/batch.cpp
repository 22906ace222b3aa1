#include "batch/batch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>

#include "batch/batch_args.h"
#include "batch/canonical_paths.h"
#include "batch/discovery.h"
#include "batch/finisher.h"
#include "batch/freed_memory.h"
#include "batch/manifest.h"
#include "batch/plain_path.h"
#include "batch/plan.h"
#include "batch/progress.h"
#include "batch/recorded_paths.h"
#include "batch/report.h"
#include "batch/resources.h"
#include "batch/scheduler.h"
#include "batch/text_hash.h"
#include "cli/messages.h"
#include "cli/size_option.h"
#include "engine/parallel.h"
#include "image/codec.h"
#include "image/endings.h"
#include "image/pending_save.h"
#include "image/wide.h"
#include "varnello/version.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};
struct sigaction previous_int {}, previous_term {};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The first signal asks for a clean stop; a second one is handled as it
// would have been without the batch.
void on_stop_signal(int sig) {
  if (stop_requested.exchange(true)) {
    sigaction(sig, sig == SIGINT ? &previous_int : &previous_term, nullptr);
    raise(sig);
    return;
  }
  stop_signal.store(sig);
}

class StopSignals {
 public:
  StopSignals() {
    stop_requested = false;
    stop_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &previous_int);
    sigaction(SIGTERM, &sa, &previous_term);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// Manifests by folder, each read once, from any thread; keyed by the
// folder's text, as every file of a folder names it the same way.
class ManifestCache {
 public:
  const Manifest& get(const fs::path& dir) { return get(std::string_view(dir.native())); }
  const Manifest& get(std::string_view dir) {
    const std::string_view key = dir.empty() ? std::string_view(".") : dir;
    Loaded* loaded = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      auto it = cache_.find(key);
      if (it == cache_.end()) it = cache_.try_emplace(std::string(key)).first;
      loaded = &it->second;
    }
    // Read outside the lock: the search's threads each read their own folders'.
    std::call_once(loaded->once, [&] { loaded->manifest = load_manifest(fs::path(key)); });
    return loaded->manifest;
  }

 private:
  struct Loaded {
    std::once_flag once;
    Manifest manifest;
  };
  std::mutex mutex_;
  TextMap<Loaded> cache_;
};

// An output's folder and name as parent_path() and filename() give them,
// made as paths only where the text is not plain.
class OutputParts {
 public:
  explicit OutputParts(const fs::path& output) {
    if (split_plain_path(output.native(), folder, name)) return;
    folder_ = output.parent_path().native();
    name_ = output.filename().native();
    folder = folder_;
    name = name_;
  }
  OutputParts(const OutputParts&) = delete;
  OutputParts& operator=(const OutputParts&) = delete;

  std::string_view folder, name;

 private:
  std::string folder_, name_;
};

struct InputState {
  FileStamp stamp;
  std::string hash;
};

// What the first pass learns about a set for the second.
struct SetWork {
  bool to_pack = false;
  std::map<Role, std::string> recorded;  // each input's name in the manifest
  std::map<Role, InputState> known;  // inputs already hashed
  std::map<Role, Size> sizes;
  std::uint64_t memory = 0;
};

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

// Different sizes among a set's maps, for the plan: "ao 1024x1024, roughness 512x512".
std::string size_mismatch(const SetWork& w) {
  if (w.sizes.size() < 2) return {};
  const Size first = w.sizes.begin()->second;
  const bool same = std::all_of(w.sizes.begin(), w.sizes.end(), [&](const auto& m) { return m.second == first; });
  if (same) return {};
  std::string text;
  for (const auto& [role, size] : w.sizes) text.append(text.empty() ? "" : ", ").append(role_name(role)).append(" ").append(size_text(size));
  return text;
}

// True when the recorded output was made from exactly these inputs and
// options and is still on disk as written, seen from the files' stat alone,
// as the search listed them: nothing hashed, nothing kept.
bool stamps_current(const SetPlan& p, const ManifestEntry* entry, const std::string& options, const SetWork& w,
                    const ListedStamps& listed) {
  if (!entry || entry->options != options || entry->inputs.size() != p.inputs.size()) return false;
  const auto stamp_file = [&](const fs::path& path) -> std::optional<FileStamp> {
    if (const auto it = listed.find(path.native()); it != listed.end()) return it->second;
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

// True when the recorded output was made from exactly these inputs and
// options and is still on disk as written. Hashes inputs whose stat
// changed, keeping them for the pack.
bool is_current(const SetPlan& p, const ManifestEntry* entry, const std::string& options, SetWork& w) {
  if (!entry || entry->options != options) return false;
  const auto out_stamp = stamp_file(p.output);
  if (!out_stamp) return false;
  if (*out_stamp != entry->output_stamp && hash_file(p.output) != entry->output_hash) return false;
  if (entry->inputs.size() != p.inputs.size()) return false;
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

// Records an output renamed into place, as it is now on disk.
void finish_record(const fs::path& output, ManifestEntry& entry) {
  const auto out_stamp = stamp_file(output);
  if (!out_stamp) throw std::runtime_error("the output vanished once written: " + output.string());
  entry.output = output.filename().string();
  entry.output_stamp = *out_stamp;
  try {
    record_in_manifest(output.parent_path(), entry);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("packed, but not recorded, so it will be packed again: ") + e.what());
  }
}

void print_plan(std::ostream& out, const std::vector<SetPlan>& plans, const std::vector<SetWork>& work,
                const std::vector<SetOutcome>& outcomes, const Preset& preset) {
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const SetPlan& p = plans[i];
    const SetOutcome& o = outcomes[i];
    std::string verdict;
    if (o.status == Status::Failed) verdict = "cannot pack: " + o.reason;
    else if (o.status == Status::Ambiguous) verdict = "skipped, ambiguous";
    else if (o.status == Status::UpToDate) verdict = "up to date";
    else verdict = "would pack";
    out << p.set.key() << " -> " << p.output.string() << ": " << verdict << "\n";
    for (const Role r : ROLES) {
      const bool own_channel = preset.holds(r);
      if (!own_channel && !p.inputs.contains(r) && !p.ambiguous.contains(r)) continue;
      out << "  " << role_name(r) << std::string(12 - role_name(r).size(), ' ');
      if (const auto in = p.inputs.find(r); in != p.inputs.end()) {
        out << in->second.string();
        if (const auto m = work[i].sizes.find(r); m != work[i].sizes.end()) out << " (" << size_text(m->second) << ")";
      } else if (const auto amb = p.ambiguous.find(r); amb != p.ambiguous.end()) {
        out << "ambiguous:";
        for (const fs::path& f : amb->second) out << " " << f.string();
      } else {
        if (std::find(p.missing.begin(), p.missing.end(), r) != p.missing.end()) {
          out << "missing, filled with " << missing_role_value(r);
        } else {
          out << "none: the inverse of " << role_name(r == Role::Smoothness ? Role::Roughness : Role::Smoothness);
        }
      }
      out << "\n";
    }
    if (const std::string mismatch = size_mismatch(work[i]); !mismatch.empty()) {
      out << "  size mismatch: " << mismatch << "\n";
    }
  }
}

}  // namespace

int run_batch(std::span<const std::string_view> argv, std::ostream& standard_out, std::ostream& err) {
  const BatchParse parsed = parse_batch_args(argv);
  if (parsed.action == BatchAction::Help) {
    standard_out << batch_usage_text();
    return 0;
  }
  if (parsed.action == BatchAction::UsageError) {
    err << cli::usage_error_text(cli::BATCH_COMMAND, parsed.error);
    return 2;
  }
  const BatchArgs& args = parsed.args;
  // With the report on standard output, what is said to people goes beside it.
  const bool report_to_stdout = args.report == "-";
  std::ostream& out = report_to_stdout ? err : standard_out;
  const Preset& preset = *args.preset;
  keep_freed_memory_for_reuse();
  const OutputTemplate templ = std::get<OutputTemplate>(OutputTemplate::parse(args.out_template));

  ManifestCache manifests;
  DiscoveryRules rules;
  rules.accepted_ending = [](std::string_view name) { return image::has_pack_input_ending(name); };

  rules.packed = args.from;
  rules.excluded_in = [&](std::string_view folder) {
    const Manifest& manifest = manifests.get(folder);
    // With --from, earlier outputs of that preset are this run's inputs.
    return [&manifest, from = args.from](std::string_view name) {
      if (from && match_packed_file(fs::path(name).stem().string(), *from)) return false;
      return manifest.entries.contains(name);
    };
  };
  // Every worker packs its set on its own thread, and helps the others'
  // loops when it has none to start: together they are the pool. Before
  // them, as many list the folders.
  const int workers = std::min(args.jobs.value_or(engine::worker_threads()), engine::worker_threads());
  rules.threads = workers;

  std::vector<fs::path> roots(args.dirs.begin(), args.dirs.end());
  std::vector<TextureSet> found;
  CanonicalPaths canonical;
  ListedStamps listed;
  try {
    found = discover_sets(roots, rules, canonical, &listed);
  } catch (const DiscoveryError& e) {
    err << cli::usage_error_text(cli::BATCH_COMMAND, e.what());
    return 2;
  }
  std::erase_if(found, [&](const TextureSet& s) { return !args.shard.takes(s.key()); });
  const std::vector<SetPlan> plans = make_plan(std::move(found), preset, templ, canonical);
  for (const SetPlan& p : plans) manifests.get(OutputParts(p.output).folder);

  std::string options = "varnello-pack " VARNELLO_VERSION " preset=" + std::string(preset.name) +
                        " depth=" + std::to_string(args.settings.depth) + " size=" + cli::size_option_text(args.settings.size);
  // Said only when given, so the records of runs without them stay current.
  if (args.from) options += " from=" + std::string(args.from->name);
  if (args.settings.max_size) options += " max-size=" + std::to_string(*args.settings.max_size);
  if (image::is_gpu_output(args.out_template)) options += " " + args.settings.gpu.text();
  const SchedulerLimits pack_limits{workers, default_memory_budget()};

  const ProgressStyle style = args.quiet || args.dry_run ? ProgressStyle::Quiet
                              : ::isatty(STDOUT_FILENO) && &out == &std::cout ? ProgressStyle::LiveLine
                                                                              : ProgressStyle::Lines;
  Progress progress(out, err, style, static_cast<int>(plans.size()));
  std::vector<SetOutcome> outcomes(plans.size(), SetOutcome{Status::Failed, "not packed: the batch was interrupted"});
  std::vector<SetWork> work(plans.size());
  const StopSignals signals;

  // First pass: what is up to date, and what the rest will cost. A set
  // whose files' stat all match its record is up to date here, on this
  // thread; the others, which may need hashing and probing, go to the
  // workers, so a run with nothing changed starts no thread.
  RecordedPaths recorded;
  std::vector<Job> assess;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const SetPlan& plan = plans[i];
    for (const auto& [role, path] : plan.inputs) work[i].recorded[role] = recorded.of(path, plan.output);
    if (!args.force && !args.dry_run && plan.ambiguous.empty() && plan.conflict.empty()) {
      const OutputParts output(plan.output);
      const Manifest& m = manifests.get(output.folder);
      const auto entry = m.entries.find(output.name);
      if (entry != m.entries.end() && stamps_current(plan, &entry->second, options, work[i], listed)) {
        outcomes[i] = {Status::UpToDate, ""};
        progress.finished(plan.set.key(), plan.output.string(), outcomes[i]);
        continue;
      }
    }
    assess.push_back({0, [&, i] {
      const engine::LoopsOnThisThread alone;
      const SetPlan& p = plans[i];
      SetWork& w = work[i];
      SetOutcome& o = outcomes[i];
      try {
        if (!p.ambiguous.empty()) {
          o = {Status::Ambiguous, ambiguous_text(p)};
        } else if (!p.conflict.empty()) {
          o = {Status::Failed, p.conflict};
        } else {
          const OutputParts output(p.output);
          const Manifest& m = manifests.get(output.folder);
          const auto entry = m.entries.find(output.name);
          if (!args.force && is_current(p, entry == m.entries.end() ? nullptr : &entry->second, options, w)) {
            o = {Status::UpToDate, ""};
          } else {
            w.to_pack = true;
            o = {p.missing.empty() ? Status::Packed : Status::MissingRoles, missing_text(p)};
          }
        }
        if (w.to_pack || args.dry_run) {
          for (const auto& [role, path] : p.inputs) w.sizes[role] = image::probe_input(path).size;
          w.memory = pack_memory(preset, p.inputs, args.settings, p.output);
        }
      } catch (const std::exception& e) {
        w.to_pack = false;
        o = {Status::Failed, e.what()};
      }
      if (!w.to_pack && !args.dry_run) progress.finished(p.set.key(), p.output.string(), o);
    }});
  }
  // The assessing has no loops to lend threads to: no more threads than jobs.
  run_jobs(assess, {std::min(workers, static_cast<int>(assess.size())), 0}, stop_requested);

  if (args.dry_run) {
    if (!stop_requested) print_plan(out, plans, work, outcomes, preset);
  } else if (!stop_requested) {
    // Each set's save is synced, renamed and recorded on this thread, idle
    // otherwise, while its worker goes on to the next set: when no save is
    // waiting, or a worker's count of them are. The folders are synced once,
    // at the end (each sync of a folder took as long as a file's, and held
    // up the saves behind it). A record may reach the disk before its
    // rename: a record names the output's stamp and hash, so an output
    // found otherwise is packed again.
    Finisher finisher(static_cast<std::size_t>(workers) * 4);
    struct Renamed {
      std::size_t set;
      SetOutcome outcome;
      ManifestEntry entry;
    };
    struct {
      std::set<fs::path> folders;
      std::vector<Renamed> sets;
    } renamed;
    const auto record_renamed = [&] {
      for (Renamed& r : renamed.sets) {
        try {
          finish_record(plans[r.set].output, r.entry);
        } catch (const std::exception& e) {
          r.outcome = {Status::Failed, e.what()};
        }
        outcomes[r.set] = r.outcome;
        progress.finished(plans[r.set].set.key(), plans[r.set].output.string(), r.outcome);
      }
      renamed.sets.clear();
    };
    std::vector<Job> packs;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (!work[i].to_pack) continue;
      // Until it runs, a set counts as not done.
      const SetOutcome planned = outcomes[i];
      outcomes[i] = {Status::Failed, "not packed: the batch was interrupted"};
      packs.push_back({work[i].memory, [&, i, planned] {
        const SetPlan& p = plans[i];
        SetWork& w = work[i];
        progress.started(p.set.key());
        SetOutcome o = planned;
        try {
          ManifestEntry entry;
          entry.options = options;
          for (const auto& [role, path] : p.inputs) {
            if (!w.known.contains(role)) {
              const auto stamp = stamp_file(path);
              if (!stamp) throw std::runtime_error("cannot read '" + path.string() + "'");
              w.known[role] = {*stamp, hash_file(path)};
            }
            entry.inputs.push_back({std::string(role_name(role)), w.recorded.at(role), w.known[role].stamp, w.known[role].hash});
          }
          if (const fs::path dir = p.output.parent_path(); !dir.empty()) fs::create_directories(dir);
          std::vector<image::PendingSave> saved;
          {
            image::SavesFinishedLater later;
            pack_set(preset, p.inputs, args.settings, p.output);
            saved = later.take();
          }
          // Hashed here, where the cores are; the content does not change by the rename.
          entry.output_hash = hash_file(saved.empty() ? p.output : saved.front().written());
          // On its way to the disk while this worker goes on and the saves
          // before it are finished.
          for (image::PendingSave& save : saved) save.start_writeback();
          auto pending = std::make_shared<std::vector<image::PendingSave>>(std::move(saved));
          finisher.add([&, i, o, pending, entry = std::move(entry)]() mutable {
            try {
              for (image::PendingSave& save : *pending) {
                renamed.folders.insert(save.target().parent_path());
                save.finish(image::PendingSave::FolderSync::Caller);
              }
              renamed.sets.push_back({i, o, std::move(entry)});
              if (renamed.sets.size() >= static_cast<std::size_t>(workers)) record_renamed();
              return;
            } catch (const std::exception& e) {
              o = {Status::Failed, e.what()};
            }
            outcomes[i] = o;
            progress.finished(plans[i].set.key(), plans[i].output.string(), o);
          });
          return;
        } catch (const std::exception& e) {
          o = {Status::Failed, e.what()};
        }
        outcomes[i] = o;
        progress.finished(p.set.key(), p.output.string(), o);
      }});
    }
    run_jobs(
        packs, pack_limits, stop_requested, [&] { finisher.run_until_closed(record_renamed); },
        [&] { finisher.close(); });
    for (const fs::path& dir : renamed.folders) image::sync_folder(dir);
    // One line per output again; a manifest left as appended is just as valid.
    std::set<fs::path> folders;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (was_written(outcomes[i].status)) folders.insert(plans[i].output.parent_path());
    }
    for (const fs::path& dir : folders) {
      try {
        compact_manifest(dir);
      } catch (const std::exception&) {
      }
    }
  }

  Tally tally;
  for (const SetOutcome& o : outcomes) tally.add(o.status);
  if (args.dry_run && !args.quiet) {
    out << plans.size() << (plans.size() == 1 ? " set: " : " sets: ") << tally.packed << " to pack, "
        << tally.up_to_date << " up to date, " << tally.skipped << " skipped, " << tally.failed << " failed\n";
  } else {
    progress.summary();
  }

  int status = tally.failed > 0 || tally.skipped > 0 ? 1 : 0;
  if (args.report) {
    ReportHeader header{VARNELLO_VERSION, std::string(preset.name),
                        std::to_string(args.shard.index) + "/" + std::to_string(args.shard.count), args.dry_run,
                        stop_requested.load()};
    const std::string json = report_json(header, plans, outcomes);
    if (report_to_stdout) {
      standard_out << json;
    } else {
      std::ofstream file(*args.report, std::ios::binary | std::ios::trunc);
      file << json;
      file.close();
      if (!file) {
        err << cli::failure_text(cli::BATCH_COMMAND, "cannot write the report '" + *args.report + "'");
        status = 1;
      }
    }
  }
  out.flush();
  standard_out.flush();
  if (const int sig = stop_signal.load(); sig != 0) {
    // Ends the way an interrupted program does, so callers see the signal.
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}

}  // namespace varnello::batch
