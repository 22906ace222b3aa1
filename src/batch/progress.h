// What a batch tells while it runs: on a terminal one live line (sets done
// of total, rate, time left, the set in work); otherwise a line per finished
// set; quiet, failures only. Safe to call from any worker.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include "batch/report.h"
#include "batch/status.h"

namespace varnello::batch {

enum class ProgressStyle { LiveLine, Lines, Quiet };

class Progress {
 public:
  // `out` gets progress and the summary, `err` the failures.
  Progress(std::ostream& out, std::ostream& err, ProgressStyle style, int total);

  void started(const std::string& set);
  void finished(const std::string& set, const std::string& output, const SetOutcome& outcome);
  // Whether finished() would show anything of this outcome; when not,
  // counted() is enough, and no names need making.
  bool tells(const SetOutcome& outcome) const;
  void counted(const SetOutcome& outcome);
  // summary_line's, unless quiet.
  void summary(double seconds);

  const Tally& tally() const { return tally_; }

 private:
  void draw_live_line();

  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
  ProgressStyle style_;
  int total_;
  int done_ = 0;
  int written_ = 0;
  Tally tally_;
  std::multiset<std::string> in_work_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool line_shown_ = false;
};

// "1:05" or "12s".
std::string format_duration(double seconds);

}  // namespace varnello::batch
