// What became of a set in a batch.
#pragma once

#include <string_view>

namespace varnello::batch {

enum class Status { Packed, UpToDate, MissingRoles, Ambiguous, NoInputs, Failed, NotStarted };

// As reports write them: "packed", "up-to-date", "missing-roles", "ambiguous",
// "no-inputs" (no file feeds the preset), "failed", "not-started" (an
// interrupted run never came to it).
constexpr std::string_view status_name(Status s) {
  switch (s) {
    case Status::Packed: return "packed";
    case Status::UpToDate: return "up-to-date";
    case Status::MissingRoles: return "missing-roles";
    case Status::Ambiguous: return "ambiguous";
    case Status::NoInputs: return "no-inputs";
    case Status::Failed: return "failed";
    case Status::NotStarted: return "not-started";
  }
  return "?";
}

// Written this run: "packed" and "missing-roles" (packed, with the preset's
// values for what was missing).
constexpr bool was_written(Status s) { return s == Status::Packed || s == Status::MissingRoles; }

}  // namespace varnello::batch

namespace varnello::batch {

// Told on the error stream, as a set that was not done.
constexpr bool is_failure(Status s) { return s != Status::Packed && s != Status::UpToDate && s != Status::MissingRoles; }

}  // namespace varnello::batch
