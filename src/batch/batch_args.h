// Command line of "varnello-pack batch", parsed without side effects.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/output_template.h"
#include "batch/preset_pack.h"
#include "batch/shard.h"
#include "cli/option_reader.h"
#include "cli/preset_option.h"

namespace varnello::batch {

struct BatchArgs {
  const Preset* preset = nullptr;
  const Preset* from = nullptr;  // --from: sets are packed maps of this preset
  cli::StudioPresets studio_presets;  // the studio file's, which preset and from may point into
  std::string out_template{DEFAULT_OUTPUT_TEMPLATE};
  PackOptions settings;
  bool dry_run = false;
  bool force = false;
  bool overwrite = false;  // replace outputs the batch did not write
  bool strict = false;     // maps of different sizes fail their set
  bool quiet = false;
  bool watch = false;      // after the run, pack again what changes
  std::vector<Role> required;
  std::optional<int> jobs;
  Shard shard;
  std::optional<std::string> report;
  std::optional<std::string> config;  // --config FILE
  std::vector<std::string> dirs;
};

enum class BatchAction { Run, Help, PrintConfig, UsageError };

// What a studio file gives the command line when it leaves them out.
struct StudioDefaults {
  std::optional<std::string> preset, out;
  cli::StudioPresets presets;  // its own presets
};

// Finds and reads the studio file for the folders (or --config's): its
// defaults, or why it is refused.
using StudioLookup = std::function<std::variant<StudioDefaults, std::string>(const std::vector<std::string>& dirs,
                                                                            const std::optional<std::string>& config)>;

struct BatchParse {
  BatchAction action = BatchAction::UsageError;
  BatchArgs args;
  std::string error;  // why, for UsageError
};

// The options "batch" takes, one row each.
std::vector<cli::OptionRow> batch_option_rows();

// args are those after "batch"; without a lookup no studio file is read.
BatchParse parse_batch_args(std::span<const std::string_view> args, const StudioLookup& studio = {});

std::string batch_usage_text();

}  // namespace varnello::batch
