// What became of a set in a batch.
#pragma once

#include <string_view>

namespace varnello::batch {

enum class Status { Packed, UpToDate, MissingRoles, Ambiguous, Failed };

// As reports write them: "packed", "up-to-date", "missing-roles", "ambiguous", "failed".
constexpr std::string_view status_name(Status s) {
  switch (s) {
    case Status::Packed: return "packed";
    case Status::UpToDate: return "up-to-date";
    case Status::MissingRoles: return "missing-roles";
    case Status::Ambiguous: return "ambiguous";
    case Status::Failed: return "failed";
  }
  return "?";
}

// Written this run: "packed" and "missing-roles" (packed, with the preset's
// values for what was missing).
constexpr bool was_written(Status s) { return s == Status::Packed || s == Status::MissingRoles; }

}  // namespace varnello::batch
