// Command line of varnello-pack, parsed without side effects so it can be
// tested and fuzzed on its own.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/endings.h"

namespace varnello::tools {

using image::has_accepted_ending;
using image::TYPES;

struct PackArgs {
  std::array<std::optional<std::string>, 3> inputs;  // red, green, blue
  std::array<int, 3> switches{0, 0, 0};              // 1 = an empty channel is white
  std::string resolution;                            // an entry of engine::build_resolutions()
  std::string output;
};

enum class Action { Run, Help, Version, UsageError };

struct ParseResult {
  Action action = Action::UsageError;
  PackArgs args;
  std::string error;  // why, for UsageError
};

// args excludes the program name.
ParseResult parse_pack_args(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace varnello::tools
