// The second pass of a batch: each set assessed to pack is packed on a
// worker, saved, renamed into place and recorded.
#include <chrono>
#include <memory>
#include <set>

#include "batch/batch_run.h"
#include "batch/finisher.h"
#include "batch/scheduler.h"
#include "batch/resources.h"
#include "engine/packer.h"
#include "image/pending_save.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

// Records an output renamed into place, as it is now on disk.
FileStamp finish_record(const fs::path& output, ManifestEntry& entry) {
  const auto out_stamp = stamp_file(output);
  if (!out_stamp) throw std::runtime_error("the output vanished once written: " + output.string());
  entry.output = output.filename().string();
  entry.output_stamp = *out_stamp;
  try {
    record_in_manifest(output.parent_path(), entry);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("packed, but not recorded, so it will be packed again: ") + e.what());
  }
  return *out_stamp;
}

// Notes the output's content before it takes the output's place, so a run
// killed between the rename and its record still owns what it wrote.
void note_before_rename(const fs::path& output, const std::string& hash) {
  record_pending(output.parent_path(), output.filename().native(), hash);
}

// The manifest's entry for a set about to be packed: its inputs' stamps and
// hashes (those the assessing did not hash are hashed now).
ManifestEntry entry_for(const SetPlan& p, SetWork& w, const std::string& options) {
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
  return entry;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void pack_sets(BatchRun& run) {
  // Each set's save is noted, synced, renamed and recorded on this thread, idle otherwise, while its worker goes on to
  // the next set: when no save is waiting, or a worker's count of them are.
  // The folders are synced once, at the end (each sync of a folder took as
  // long as a file's, and held up the saves behind it). A record names the
  // output's stamp and hash, so an output found otherwise is not taken
  // for this run's.
  const int workers = run.workers;
  Finisher finisher(static_cast<std::size_t>(workers) * 4);
  struct Renamed {
    std::size_t set;
    SetOutcome outcome;
    ManifestEntry entry;
  };
  std::set<fs::path> renamed_folders;
  std::vector<Renamed> renamed;
  const auto record_renamed = [&] {
    for (Renamed& r : renamed) {
      try {
        r.outcome.output->bytes = finish_record(run.plans[r.set].output, r.entry).size;
      } catch (const std::exception& e) {
        r.outcome = {Status::Failed, e.what()};
      }
      run.finished(r.set, std::move(r.outcome));
    }
    renamed.clear();
  };
  std::vector<Job> packs;
  for (std::size_t i = 0; i < run.plans.size(); ++i) {
    if (!run.work[i].to_pack) continue;
    // Until it runs, a set counts as not started.
    SetOutcome planned = std::move(run.outcomes[i]);
    run.outcomes[i] = {Status::NotStarted, "not started: the batch was interrupted"};
    packs.push_back({run.work[i].memory, [&, i, planned = std::move(planned)] {
      const SetPlan& p = run.plans[i];
      const auto start = std::chrono::steady_clock::now();
      run.progress.started(p.set.key());
      SetOutcome o = planned;
      try {
        ManifestEntry entry = entry_for(p, run.work[i], run.options);
        if (const fs::path dir = p.output.parent_path(); !dir.empty()) fs::create_directories(dir);
        std::vector<image::PendingSave> saved;
        {
          image::SavesFinishedLater later;
          pack_set(run.preset, p.inputs, run.args.settings, p.output);
          saved = later.take();
        }
        // Hashed here, where the cores are; the content does not change by the rename.
        entry.output_hash = hash_file(saved.empty() ? p.output : saved.front().written());
        std::vector<Size> sizes;
        for (const auto& [role, facts] : o.files) sizes.push_back(facts.size);
        o.output = OutputFacts{run.args.settings.size.value_or(engine::smallest_size(sizes).value_or(Size{})), run.args.settings.depth, 0};
        auto pending = std::make_shared<std::vector<image::PendingSave>>(std::move(saved));
        finisher.add([&, i, o, start, pending, entry = std::move(entry)]() mutable {
          try {
            if (!pending->empty()) note_before_rename(run.plans[i].output, entry.output_hash);
            for (image::PendingSave& save : *pending) {
              renamed_folders.insert(save.target().parent_path());
              save.finish(image::PendingSave::FolderSync::Caller);
            }
            o.seconds = seconds_since(start);
            renamed.push_back({i, std::move(o), std::move(entry)});
            if (renamed.size() >= static_cast<std::size_t>(workers)) record_renamed();
            return;
          } catch (const std::exception& e) {
            o = {Status::Failed, e.what()};
          }
          run.finished(i, std::move(o));
        });
        return;
      } catch (const std::exception& e) {
        o = {Status::Failed, e.what()};
      }
      o.seconds = seconds_since(start);
      run.finished(i, std::move(o));
    }});
  }
  run_jobs(
      packs, {workers, default_memory_budget()}, run.stop, [&] { finisher.run_until_closed(record_renamed); },
      [&] { finisher.close(); });
  for (const fs::path& dir : renamed_folders) image::sync_folder(dir);
  // One line per output again; a manifest left as appended is just as valid.
  std::set<fs::path> folders;
  for (std::size_t i = 0; i < run.plans.size(); ++i) {
    if (was_written(run.outcomes[i].status)) folders.insert(run.plans[i].output.parent_path());
  }
  for (const fs::path& dir : folders) {
    try {
      compact_manifest(dir);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace varnello::batch
