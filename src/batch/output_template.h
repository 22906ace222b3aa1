// Where a set's packed image goes: a path with {dir}, {set}, {preset},
// {tokens} (what followed the role, separators kept: "_2k") and {udim}
// (the tile with its dot, ".1001", or nothing).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnello::batch {

inline constexpr std::string_view DEFAULT_OUTPUT_TEMPLATE = "{dir}/{set}_{preset}{tokens}{udim}.png";

class OutputTemplate {
 public:
  // The template, or why it is refused: an unknown or unclosed placeholder.
  static std::variant<OutputTemplate, std::string> parse(std::string_view text);

  std::filesystem::path expand(const std::filesystem::path& dir, std::string_view set, std::string_view preset,
                               std::string_view tokens = {}, std::string_view udim = {}) const;

 private:
  enum class Field { Text, Dir, Set, Preset, Tokens, Udim };
  struct Piece {
    Field field;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

}  // namespace varnello::batch
