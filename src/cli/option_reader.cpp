/*
 * Sorts command-line words into options and operands in one pass from left to right, stopping at
 * the first error or at a row that ends the reading. Values are stored unjudged under the row's
 * name, so lookups must use that name and not the alias. What was read before an error stays in
 * the result, so callers have to check error.
 */
#include "cli/option_reader.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <optional>

namespace varnello::cli {

const std::string* ReadWords::value(std::string_view name) const {
  const auto it = given.find(name);
  return it == given.end() ? nullptr : &it->second;
}

namespace {

// Levenshtein distance, ignoring case, with a single row kept: after pass i, row[j] is the cost of
// turning the first i letters of a into the first j of b. "orn" and "ORM" are 1 apart.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, as the next column needs it as its diagonal.
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string unknown_option(std::string_view word, std::span<const OptionRow> rows) {
  std::string text = "unknown option " + std::string(word);
  // A word with one dash gets no suggestion, being too short to guess from.
  if (!word.starts_with("--")) return text;
  std::vector<std::string> names;
  for (const OptionRow& row : rows) {
    if (row.name.starts_with("--")) names.push_back(row.name);
  }
  const std::string near = nearest(word, names);
  if (!near.empty()) text += "; did you mean " + near + "?";
  return text;
}

}  // namespace

std::string nearest(std::string_view word, std::span<const std::string> candidates) {
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& c : candidates) {
    const std::size_t d = edit_distance(word, c);
    // Strictly less, so the first of equally near candidates stays.
    if (best.empty() || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  // Two slips at most, and fewer than a third of the word's letters.
  if (best.empty() || best_distance == 0 || best_distance > 2 || best_distance * 3 > word.size()) return {};
  return best;
}

ReadWords read_options(std::span<const OptionRow> rows, std::span<const std::string_view> args) {
  ReadWords words;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      words.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> attached;
    // Split at the first "=" only: --out=a=b has the value "a=b". A one-dash word is looked up
    // whole, "=" included.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      attached = arg.substr(eq + 1);
    }
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const OptionRow& r) { return r.name == name || (!r.alias.empty() && r.alias == name); });
    if (row == rows.end()) {
      words.error = unknown_option(name, rows);
      return words;
    }
    // Checked by the row's name, so an option and its alias together also count as twice.
    if (words.has(row->name)) {
      words.error = "option " + row->name + " given twice";
      return words;
    }
    std::string value;
    if (row->takes_value) {
      // An attached value may be empty: "--mips=" stores "" and leaves the next word alone.
      if (attached) {
        value = *attached;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        words.error = "option " + row->name + " needs a value";
        return words;
      }
    } else if (attached) {
      words.error = "option " + row->name + " takes no value";
      return words;
    }
    words.given.emplace(row->name, std::move(value));
    // Stored before stopping, so has() finds it too; mistakes in later words go unreported.
    if (row->ends_reading) {
      words.stopped_at = row->name;
      return words;
    }
  }
  return words;
}

}  // namespace varnello::cli
