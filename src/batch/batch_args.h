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

namespace varnello::batch {

struct BatchArgs {
  const Preset* preset = nullptr;
  std::string out_template{DEFAULT_OUTPUT_TEMPLATE};
  PackOptions settings;
  bool dry_run = false;
  bool force = false;
  bool overwrite = false;  // replace outputs the batch did not write
  bool strict = false;     // maps of different sizes fail their set
  std::vector<Role> required;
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

// args are those after "batch".
BatchParse parse_batch_args(std::span<const std::string_view> args);

std::string batch_usage_text();

}  // namespace varnello::batch
