// Failures that end no program, told on standard error in one form:
// "varnello: CONTEXT: WHAT", or "varnello: WHAT" without a context.
#pragma once

#include <string_view>

namespace varnello::tk {

// The context of a failed Tcl callback: a bind script, a timer, a drop.
inline constexpr std::string_view IN_EVENT_HANDLER = "error in event handler";

// One line, flushed at once. A detail (Tcl's error trace) that says more
// than what follows on its own lines.
void report_failure(std::string_view context, std::string_view what, std::string_view detail = {}) noexcept;

}  // namespace varnello::tk
