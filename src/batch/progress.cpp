/*
 * Counts the sets as they end and shows them in the chosen style. One mutex guards the counts, the
 * sets in work, both streams and whether a live line is showing; draw_live_line() takes no lock
 * itself, so its caller must hold it. Each set should end in either finished() or counted(), not
 * both, as each adds to the totals.
 */
#include "batch/progress.h"

#include <cmath>
#include <cstdio>

namespace varnello::batch {

std::string format_duration(double seconds) {
  // Rounded before the unit is chosen, so 59.6 gives "1:00" and not "60s"; a negative time counts
  // as 0.
  const long s = std::lround(std::max(0.0, seconds));
  if (s < 60) return std::to_string(s) + "s";
  char text[32];
  if (s < 3600) std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

Progress::Progress(std::ostream& out, std::ostream& err, ProgressStyle style, int total)
    : out_(out), err_(err), style_(style), total_(total) {}

void Progress::started(const std::string& set) {
  // Only the live line names the sets at work.
  if (style_ != ProgressStyle::LiveLine) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  in_work_.insert(set);
  if (style_ == ProgressStyle::LiveLine) draw_live_line();
}

bool Progress::tells(const SetOutcome& outcome) const {
  // Reads only the style, which is not changed after construction, and the outcome, so it needs no
  // lock.
  return style_ != ProgressStyle::Quiet || is_failure(outcome.status) || !outcome.warning.empty();
}

void Progress::counted(const SetOutcome& outcome) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  if (was_written(outcome.status)) ++written_;
  tally_.add(outcome.status);
}

void Progress::finished(const std::string& set, const std::string& output, const SetOutcome& outcome) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Erasing by iterator removes one entry; erasing by name would drop every set in work with that
  // name. In the other styles started() adds nothing, so nothing is found.
  if (const auto it = in_work_.find(set); it != in_work_.end()) in_work_.erase(it);
  ++done_;
  if (was_written(outcome.status)) ++written_;
  tally_.add(outcome.status);
  const bool failure = is_failure(outcome.status);
  std::string counter(1, '[');
  counter.append(std::to_string(done_)).append("/").append(std::to_string(total_)).append("] ");
  // The live line is wiped first, and flushed before anything goes to err_, so that a message on
  // the same terminal does not land at its end.
  if (style_ == ProgressStyle::LiveLine && line_shown_) out_ << "\r\033[K";
  line_shown_ = false;
  if (failure) {
    out_.flush();
    err_ << "varnello-pack: " << set << ": " << status_name(outcome.status) << ": " << outcome.reason << "\n";
    err_.flush();
  }
  if (!outcome.warning.empty()) {
    out_.flush();
    err_ << "varnello-pack: " << set << ": warning: " << outcome.warning << "\n";
    err_.flush();
  }
  if (!failure && style_ == ProgressStyle::Lines) {
    out_ << counter << status_name(outcome.status) << " " << set;
    if (was_written(outcome.status)) out_ << " -> " << output;
    if (!outcome.reason.empty()) out_ << " (" << outcome.reason << ")";
    out_ << "\n";
    out_.flush();
  }
  if (style_ == ProgressStyle::LiveLine) draw_live_line();
}

void Progress::draw_live_line() {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = std::to_string(done_) + "/" + std::to_string(total_) + " sets";
  if (written_ > 0 && elapsed > 0) {
    // Only written sets make up the rate, so sets passed over do not inflate it, but the time left
    // covers every set not done: 10 written in 20 s is 0.5 sets/s, and 30 to go gives "1:00 left".
    const double rate = written_ / elapsed;
    char text[32];
    std::snprintf(text, sizeof text, ", %.1f sets/s", rate);
    line += text;
    line += ", " + format_duration((total_ - done_) / std::max(rate, 1e-9)) + " left";
  }
  // The first by name of the sets in work, not the latest started.
  if (!in_work_.empty()) line += ", " + *in_work_.begin();
  // Kept to one terminal line of the usual width, so \r can redraw it.
  if (line.size() > 79) line = line.substr(0, 76) + "...";
  out_ << "\r\033[K" << line;
  out_.flush();
  line_shown_ = true;
}

void Progress::summary(double seconds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (line_shown_) out_ << "\r\033[K";
  line_shown_ = false;
  if (style_ == ProgressStyle::Quiet) return;
  out_ << summary_line(total_, tally_, seconds) << "\n";
  out_.flush();
}

}  // namespace varnello::batch
