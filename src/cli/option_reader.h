// The words of a command line read against a table of options: each row is
// one option, so adding an option is adding a row. What a value means is the
// caller's to decide; this knows only the shapes of the words.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::cli {

struct OptionRow {
  std::string name;          // "--preset", "-o"
  bool takes_value = false;  // "--preset NAME" or "--preset=NAME"
  std::string alias = {};    // another spelling, e.g. "-h" for "--help"
  bool ends_reading = false; // --help, --version: the rest is not read
};

struct ReadWords {
  std::map<std::string, std::string, std::less<>> given;  // by row name; "" for a flag
  std::vector<std::string> operands;                      // words that are no option, and all after "--"
  std::string stopped_at;                                 // the ends_reading row met, if any
  std::string error;                                      // one line; empty when read

  bool has(std::string_view name) const { return given.contains(name); }
  const std::string* value(std::string_view name) const;
};

// An option's value is the next word whatever it looks like, so "-o --help"
// writes a file named --help. A lone "-" is an operand.
ReadWords read_options(std::span<const OptionRow> rows, std::span<const std::string_view> args);

// The candidate nearest to `word` by edit distance, if near enough to be a
// slip of the keyboard rather than another word; empty otherwise.
std::string nearest(std::string_view word, std::span<const std::string> candidates);

}  // namespace varnello::cli
