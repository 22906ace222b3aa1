#include "batch/batch.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <variant>

#include "batch/batch_args.h"
#include "batch/batch_run.h"
#include "batch/canonical_paths.h"
#include "batch/freed_memory.h"
#include "batch/plan_text.h"
#include "batch/stop_signals.h"
#include "batch/studio_file.h"
#include "batch/watch.h"
#include "cli/messages.h"
#include "cli/size_option.h"
#include "engine/parallel.h"
#include "image/abandoned_temporaries.h"
#include "image/endings.h"
#include "image/wide.h"
#include "varnello/version.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

struct Found {
  std::vector<TextureSet> sets;
  CanonicalPaths canonical;
  DiscoveryFindings findings;
};

// The sets under the folders, this shard's share of them; earlier outputs
// (those in their folder's manifest) are never inputs.
Found find_sets(const BatchArgs& args, const StudioRules& studio, ManifestCache& manifests, int threads) {
  DiscoveryRules rules;
  rules.naming = &studio.naming;
  rules.packed = args.from;
  rules.accepted_ending = [](std::string_view name) { return image::has_pack_input_ending(name); };
  rules.excluded_in = [&](std::string_view folder) {
    const Manifest& manifest = manifests.get(folder);
    // With --from, earlier outputs of that preset are this run's inputs.
    return [&manifest, from = args.from](std::string_view name) {
      if (from && match_packed_file(fs::path(name).stem().string(), *from)) return false;
      return manifest.entries.contains(name) || manifest.pending.contains(name);
    };
  };
  rules.threads = threads;
  Found found;
  const std::vector<fs::path> roots(args.dirs.begin(), args.dirs.end());
  found.sets = discover_sets(roots, rules, found.canonical, &found.findings);
  if (args.shard.count > 1) std::erase_if(found.sets, [&](const TextureSet& s) { return !args.shard.takes(s.key()); });
  return found;
}

// The studio file's rules: the one --config names, or the nearest to a
// folder given, or the built-in rules.
std::variant<StudioDefaults, std::string> load_studio(std::optional<StudioRules>& loaded, const std::vector<std::string>& dirs,
                                                      const std::optional<std::string>& config) {
  const std::optional<fs::path> file = config ? std::optional<fs::path>(*config) : find_studio_file(dirs);
  if (!file) {
    loaded.emplace();
    return StudioDefaults{};
  }
  auto read = read_studio_file(*file);
  if (auto* why = std::get_if<std::string>(&read)) return std::move(*why);
  loaded = std::get<StudioRules>(std::move(read));
  return StudioDefaults{loaded->preset, loaded->out, loaded->presets};
}

// Where the studio file says which alias wins, a role with two files has one.
void apply_preferences(const StudioRules& studio, std::vector<SetPlan>& plans) {
  if (studio.prefer.empty()) return;
  for (SetPlan& p : plans) {
    for (auto it = p.ambiguous.begin(); it != p.ambiguous.end();) {
      if (auto chosen = preferred_file(studio, it->first, it->second)) {
        p.inputs.emplace(it->first, std::move(*chosen));
        it = p.ambiguous.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// "no texture set in proj, more (12 images seen, none named like a role)"
std::string nothing_found(const BatchArgs& args, const DiscoveryFindings& findings) {
  std::string folders;
  for (const std::string& d : args.dirs) folders.append(folders.empty() ? "" : ", ").append(d);
  std::string text = "no texture set found in " + folders + " (" + std::to_string(findings.images) +
                     (findings.images == 1 ? " image" : " images") + " seen";
  if (args.shard.count > 1) text += ", shard " + std::to_string(args.shard.index) + "/" + std::to_string(args.shard.count);
  return text + ")";
}

// The temporary files of saves a killed run left in the folders it will
// write to; those of a run still saving there are kept. The folders the
// search listed were seen to have them or not; `away` are the others
// outputs go to.
void remove_abandoned(const std::vector<fs::path>& listed, const std::set<std::string>& away) {
  for (const fs::path& t : listed) image::remove_if_unlocked(t);
  for (const std::string& dir : away) {
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
      if (is_batch_temporary(it->path().filename().native())) image::remove_if_unlocked(it->path());
    }
  }
}

// Reads the manifest of every folder written to before the workers ask for
// it (a folder's plans are next to each other), and names the folders
// outputs go to away from their sets' files.
std::set<std::string> read_output_manifests(const std::vector<SetPlan>& plans, ManifestCache& manifests) {
  std::set<std::string> away;
  std::string last;
  for (const SetPlan& p : plans) {
    const OutputParts output(p.output);
    if (output.folder != p.set.dir.native()) away.emplace(output.folder);
    if (!last.empty() && output.folder == last) continue;
    last = output.folder;
    manifests.get(output.folder);
  }
  return away;
}

// "ao,1-roughness,0,-;missing ao 200": what a preset packs.
std::string layout_text(const Preset& p) {
  std::string text;
  for (const auto& c : p.channels) text += engine::channel_text(c) + (&c == &p.channels[3] ? "" : ",");
  for (const auto& [role, value] : p.missing) text += ";missing " + std::string(engine::role_name(role)) + " " + std::to_string(value);
  return text;
}

std::string options_of(const BatchArgs& args) {
  std::string options = "varnello-pack " VARNELLO_VERSION " preset=" + std::string(args.preset->name) +
                        " depth=" + std::to_string(args.settings.depth) + " size=" + cli::size_option_text(args.settings.size);
  // Said only when given, so the records of runs without them stay current.
  if (args.from) options += " from=" + std::string(args.from->name);
  // A studio preset's layout may change under its name.
  if (!engine::find_preset(args.preset->name)) options += " layout=" + layout_text(*args.preset);
  if (args.from && !engine::find_preset(args.from->name)) options += " from-layout=" + layout_text(*args.from);
  if (args.settings.max_size) options += " max-size=" + std::to_string(*args.settings.max_size);
  if (image::is_gpu_output(args.out_template)) options.append(" ").append(args.settings.gpu.text());
  return options;
}

ProgressStyle style_of(const BatchArgs& args, const std::ostream& out) {
  if (args.quiet || args.dry_run) return ProgressStyle::Quiet;
  return ::isatty(STDOUT_FILENO) && &out == &std::cout ? ProgressStyle::LiveLine : ProgressStyle::Lines;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The JSON report, to its file or standard output; false when it cannot be written.
bool write_report(const BatchRun& run, std::span<const std::string_view> argv, const DiscoveryFindings& findings,
                  double seconds, std::ostream& standard_out) {
  const BatchArgs& args = run.args;
  ReportHeader header{VARNELLO_VERSION, std::string(run.preset.name), run.options,
                      std::vector<std::string>(argv.begin(), argv.end()),
                      std::to_string(args.shard.index) + "/" + std::to_string(args.shard.count), args.dry_run,
                      run.stop.load(), seconds, findings.unmatched};
  if (*args.report == "-") {
    standard_out << report_json(header, run.plans, run.outcomes);
    standard_out.flush();
    return true;
  }
  std::ofstream file(*args.report, std::ios::binary | std::ios::trunc);
  file << report_json(header, run.plans, run.outcomes);
  file.close();
  return static_cast<bool>(file);
}

// One pass over the folders: find, plan, assess, pack, report. The exit status.
int run_once(const BatchArgs& args, const StudioRules& studio, std::span<const std::string_view> argv,
             std::ostream& standard_out, std::ostream& err) {
  // With the report on standard output, what is said to people goes beside it.
  std::ostream& out = args.report == "-" ? err : standard_out;
  const auto start = std::chrono::steady_clock::now();
  // Every worker packs its set on its own thread, and helps the others'
  // loops when it has none to start: together they are the pool. Before
  // them, as many list the folders.
  const int workers = std::min(args.jobs.value_or(engine::worker_threads()), engine::worker_threads());
  const auto manifests_held = std::make_shared<ManifestCache>();
  ManifestCache& manifests = *manifests_held;

  // Find.
  Found found;
  try {
    found = find_sets(args, studio, manifests, workers);
  } catch (const UnreadableFolder& e) {
    err << cli::failure_text(cli::BATCH_COMMAND, e.what());
    return 1;
  } catch (const DiscoveryError& e) {
    err << cli::usage_error_text(cli::BATCH_COMMAND, e.what());
    return 2;
  }
  if (found.sets.empty()) {
    err << cli::failure_text(cli::BATCH_COMMAND, nothing_found(args, found.findings));
    if (args.dry_run || args.report) print_unmatched(err, found.findings.unmatched);
    return 1;
  }

  // Plan.
  const OutputTemplate templ = std::get<OutputTemplate>(OutputTemplate::parse(args.out_template));
  Progress progress(out, err, style_of(args, out), static_cast<int>(found.sets.size()));
  BatchRun run{args, *args.preset, options_of(args), workers, StopSignals::requested(), manifests, progress,
               found.findings.stamps, make_plan(std::move(found.sets), *args.preset, templ, found.canonical,
                         found.findings.taken ? &*found.findings.taken : nullptr), {}, {}};
  apply_preferences(studio, run.plans);
  run.work.resize(run.plans.size());
  run.outcomes.assign(run.plans.size(), SetOutcome{Status::NotStarted, "not started: the batch was interrupted"});
  const std::set<std::string> away = read_output_manifests(run.plans, manifests);
  if (!args.dry_run) remove_abandoned(found.findings.temporaries, away);

  // Assess, pack.
  assess_sets(run);
  if (args.dry_run) {
    if (!run.stop) {
      print_plan(out, run);
      print_unmatched(out, found.findings.unmatched);
    }
  } else if (!run.stop) {
    pack_sets(run);
  }

  // Report.
  Tally tally;
  for (const SetOutcome& o : run.outcomes) tally.add(o.status);
  const double seconds = seconds_since(start);
  if (args.dry_run && !args.quiet) out << summary_line(static_cast<int>(run.plans.size()), tally, seconds, "to pack") << "\n";
  else progress.summary(seconds);
  int status = tally.all_done() ? 0 : 1;
  if (args.report && !write_report(run, argv, found.findings, seconds, standard_out)) {
    err << cli::failure_text(cli::BATCH_COMMAND, "cannot write the report '" + *args.report + "'");
    status = 1;
  }
  out.flush();
  if (!args.watch) {
    keep_until_exit(std::move(run.plans));
    keep_until_exit(std::move(run.work));
    keep_until_exit(std::move(run.outcomes));
    keep_until_exit(std::move(found));
    keep_until_exit(manifests_held);
  }
  return status;
}

}  // namespace

int run_batch(std::span<const std::string_view> argv, std::ostream& out, std::ostream& err) {
  std::optional<StudioRules> studio;
  BatchParse parsed = parse_batch_args(argv, [&](const std::vector<std::string>& dirs, const std::optional<std::string>& config) {
    return load_studio(studio, dirs, config);
  });
  if (parsed.action == BatchAction::Help) {
    out << batch_usage_text();
    return 0;
  }
  if (parsed.action == BatchAction::UsageError) {
    err << cli::usage_error_text(cli::BATCH_COMMAND, parsed.error);
    return 2;
  }
  if (parsed.action == BatchAction::PrintConfig) {
    out << describe_rules(*studio);
    return 0;
  }
  keep_freed_memory_for_reuse();
  const StopSignals signals;
  int status = run_once(parsed.args, *studio, argv, out, err);
  if (parsed.args.watch && status != 2 && !StopSignals::requested()) {
    // A file named like a role is a set's; outputs and other images are
    // not. A studio file saved, made or removed where it is looked for
    // plans again: a nearer one takes over from the one in force.
    const auto role_file = [&](std::string_view name) {
      const auto dot = name.rfind('.');
      return name == STUDIO_FILE_NAME || (image::has_pack_input_ending(name) && dot != std::string_view::npos &&
                                          studio->naming.match(name.substr(0, dot)).has_value());
    };
    const std::vector<std::string> dirs = parsed.args.dirs;
    const std::vector<fs::path> files =
        parsed.args.config ? std::vector<fs::path>{*parsed.args.config} : studio_file_places(dirs);
    // Each run reads the studio file again; a mistake in it is told and
    // the watch keeps the rules it had.
    const auto again = [&] {
      std::optional<StudioRules> reread;
      BatchParse reparsed = parse_batch_args(argv, [&](const std::vector<std::string>& d, const std::optional<std::string>& config) {
        return load_studio(reread, d, config);
      });
      if (reparsed.action != BatchAction::Run) {
        err << cli::usage_error_text(cli::BATCH_COMMAND, reparsed.error);
        return 2;
      }
      parsed = std::move(reparsed);
      studio = std::move(reread);
      return run_once(parsed.args, *studio, argv, out, err);
    };
    status = watch_folders(dirs, files, role_file, again, out, err);
  }
  StopSignals::end_as_signalled();
  return status;
}

}  // namespace varnello::batch
