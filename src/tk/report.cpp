#include "tk/report.h"

#include <cstdio>

namespace varnello::tk {

void report_failure(std::string_view context, std::string_view what, std::string_view detail) noexcept {
  // Formatted straight to the stream: nothing to allocate when memory is
  // what ran out.
  std::fprintf(stderr, "varnello: %.*s%s%.*s\n", static_cast<int>(context.size()), context.data(),
               context.empty() ? "" : ": ", static_cast<int>(what.size()), what.data());
  if (!detail.empty() && detail != what) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
}

}  // namespace varnello::tk
