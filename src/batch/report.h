// The JSON report of a batch: every set with its files, output, status and reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/plan.h"
#include "batch/status.h"

namespace varnello::batch {

struct SetOutcome {
  Status status = Status::Failed;
  std::string reason;
};

struct Tally {
  int packed = 0;
  int up_to_date = 0;
  int skipped = 0;
  int failed = 0;
  void add(Status s);
};

struct ReportHeader {
  std::string version;
  std::string preset;
  std::string shard;  // "K/N"
  bool dry_run = false;
  bool interrupted = false;
};

// A JSON string literal; bytes that are not UTF-8 are written as the code
// points of their values, so the document stays valid.
std::string json_string(std::string_view text);

std::string report_json(const ReportHeader& header, const std::vector<SetPlan>& plans,
                        const std::vector<SetOutcome>& outcomes);

}  // namespace varnello::batch
