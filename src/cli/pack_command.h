// varnello-pack's command lines, from their words to an exit status: the
// plain packing of the page, recipes and presets, and "batch".
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace varnello::cli {

// args excludes the program name. Messages go to `err`, help and lists to
// `out`. 0: packed; 1: a file could not be read or written; 2: a usage error.
int run_pack_command(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace varnello::cli
