// Command line of "varnello-pack batch", parsed without side effects.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/output_template.h"
#include "batch/preset_pack.h"
#include "batch/shard.h"
#include "cli/option_reader.h"

namespace varnello::batch {

struct BatchArgs {
  const Preset* preset = nullptr;
  const Preset* from = nullptr;  // --from: sets are packed maps of this preset
  std::string out_template{DEFAULT_OUTPUT_TEMPLATE};
  PackOptions settings;
  bool dry_run = false;
  bool force = false;
  bool quiet = false;
  std::optional<int> jobs;
  Shard shard;
  std::optional<std::string> report;
  std::vector<std::string> dirs;
};

enum class BatchAction { Run, Help, UsageError };

struct BatchParse {
  BatchAction action = BatchAction::UsageError;
  BatchArgs args;
  std::string error;  // why, for UsageError
};

// The options "batch" takes, one row each.
std::vector<cli::OptionRow> batch_option_rows();

// args are those after "batch".
BatchParse parse_batch_args(std::span<const std::string_view> args);

std::string batch_usage_text();

}  // namespace varnello::batch
