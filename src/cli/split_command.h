// "varnello-pack split": a packed map back to one gray file per channel,
// named by the roles of a preset's layout, by names given, or by channel.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace varnello::cli {

// args are those after "split". 0: written; 1: a file could not be read or
// written; 2: a usage error.
int run_split_command(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

std::string split_usage_text();

}  // namespace varnello::cli
