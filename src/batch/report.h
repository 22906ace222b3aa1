// The JSON report of a batch: every set with its files, output, status and reason.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/plan.h"
#include "batch/status.h"

namespace varnello::batch {

inline constexpr int REPORT_SCHEMA = 2;

struct FileFacts {
  Size size;
  int depth = 8;  // bits per sample
};

struct OutputFacts {
  Size size;
  int depth = 8;
  std::uint64_t bytes = 0;
};

struct SetOutcome {
  SetOutcome() = default;
  SetOutcome(Status s, std::string why = {}) : status(s), reason(std::move(why)) {}

  Status status = Status::Failed;
  std::string reason;
  std::string warning;  // told whatever the status: maps of different sizes
  std::map<Role, FileFacts> files;  // as probed; a set found up to date by its stamps has none
  std::optional<OutputFacts> output;  // when written this run
  double seconds = 0;  // its pack, finished
};

struct Tally {
  int packed = 0;
  int up_to_date = 0;
  int skipped = 0;
  int failed = 0;
  int not_started = 0;
  void add(Status s);
  bool all_done() const { return skipped == 0 && failed == 0 && not_started == 0; }
};

// "N sets: P packed, U up to date, S skipped, F failed[, X not started] in T"
std::string summary_line(int sets, const Tally& tally, double seconds, std::string_view packed = "packed");

struct ReportHeader {
  std::string version;
  std::string preset;
  std::string options;  // as the manifest records them
  std::vector<std::string> arguments;  // the command line after "batch"
  std::string shard;  // "K/N"
  bool dry_run = false;
  bool interrupted = false;
  double seconds = 0;  // the whole run
  // By folder: the images that name no role.
  std::vector<std::pair<std::string, std::vector<std::string>>> unmatched;
};

// A JSON string literal; bytes that are not UTF-8 are written as the code
// points of their values, so the document stays valid.
std::string json_string(std::string_view text);

std::string report_json(const ReportHeader& header, const std::vector<SetPlan>& plans,
                        const std::vector<SetOutcome>& outcomes);

}  // namespace varnello::batch
