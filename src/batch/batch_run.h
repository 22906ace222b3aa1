// One batch run's shared state: its sets, what each pass learned of them,
// and what became of them. The passes (assess_sets, pack_sets) each fill
// their part.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_args.h"
#include "batch/file_identity.h"
#include "batch/discovery.h"
#include "batch/manifest_cache.h"
#include "batch/plan.h"
#include "batch/progress.h"
#include "batch/report.h"

namespace varnello::batch {

struct InputState {
  FileStamp stamp;
  std::string hash;
};

// What assessing a set learns for its pack.
struct SetWork {
  bool to_pack = false;
  std::map<Role, std::string> recorded;  // each input's name in the manifest
  std::map<Role, InputState> known;      // inputs already hashed
  std::uint64_t memory = 0;
};

struct BatchRun {
  const BatchArgs& args;
  const Preset& preset;
  std::string options;  // every option that shapes the bytes, as the manifest records them
  int workers = 1;
  const std::atomic<bool>& stop;
  ManifestCache& manifests;
  Progress& progress;
  const ListedStamps& listed;
  std::vector<SetPlan> plans;
  std::vector<SetWork> work;
  std::vector<SetOutcome> outcomes;

  void finished(std::size_t i, SetOutcome outcome) {
    outcomes[i] = std::move(outcome);
    if (progress.tells(outcomes[i])) progress.finished(plans[i].set.key(), plans[i].output.string(), outcomes[i]);
    else progress.counted(outcomes[i]);
  }
};

// Which sets are up to date and which can be packed, at what cost, each
// told to the progress as soon as it is settled (not packed). A dry run
// settles every set.
void assess_sets(BatchRun& run);

// Packs the sets assessed to pack, records each and tells it.
void pack_sets(BatchRun& run);

}  // namespace varnello::batch
