/*
 * Turns the results of a batch into counts, a one-line summary and a JSON document. Tally::add
 * sorts statuses into the counters that both summary_line and report_json print. The JSON is built
 * by appending to one string, with no library behind it, so texts that come from outside go
 * through json_string, which asks utf8_length what may be copied as it is. report_json pairs plans
 * and outcomes by index, so outcomes must hold at least as many entries as plans.
 */
#include "batch/report.h"

#include <cstdio>

namespace varnello::batch {

// Folds seven statuses into five counters: a set packed with roles missing was still written, so
// it counts as packed, while an ambiguous set and one without inputs both count as skipped. The
// switch has no default, so a new Status needs a case here or it is counted nowhere.
void Tally::add(Status s) {
  switch (s) {
    case Status::Packed:
    case Status::MissingRoles: ++packed; break;
    case Status::UpToDate: ++up_to_date; break;
    case Status::Ambiguous:
    case Status::NoInputs: ++skipped; break;
    case Status::Failed: ++failed; break;
    case Status::NotStarted: ++not_started; break;
  }
}

// `sets` is printed as given and not checked against the tally. One packed set in half a second
// reads "1 set: 1 packed, 0 up to date, 0 skipped, 0 failed in 0.50 s".
std::string summary_line(int sets, const Tally& tally, double seconds, std::string_view packed) {
  std::string line = std::to_string(sets) + (sets == 1 ? " set: " : " sets: ");
  line += std::to_string(tally.packed) + " " + std::string(packed) + ", " + std::to_string(tally.up_to_date) +
          " up to date, " + std::to_string(tally.skipped) + " skipped, " + std::to_string(tally.failed) + " failed";
  if (tally.not_started > 0) line += ", " + std::to_string(tally.not_started) + " not started";
  char time[32];
  std::snprintf(time, sizeof time, " in %.2f s", seconds);
  return line + time;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  // Read as unsigned, since a plain char may be signed and bytes from 0x80 up would then compare
  // as negative.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  std::size_t n = 0;
  unsigned min = 0, cp = 0;
  // The lead byte gives the length, its payload bits and the smallest code point that needs that
  // length. C0 and C1 are left out because they could only start overlong forms, and F5 and up
  // because they would pass 0x10FFFF.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // inside the view.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Six payload bits come from each continuation byte: C3 A9 starts with cp = 0x03 and becomes
    // (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past the end of Unicode,
  // and the surrogate halves, which UTF-8 may not encode.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string path_text(const std::filesystem::path& p) { return json_string(p.string()); }

}  // namespace

// Walks the text byte by byte and returns it with its quotes. Quotes, backslashes and control
// characters must be escaped in JSON; valid UTF-8 sequences are copied whole, and an empty text
// gives "".
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x80) {
      // Control characters get length 0 without a look at UTF-8, so they share the escape below
      // with invalid bytes.
      const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0;
      if (n > 0) {
        out.append(text.substr(i, n));
        // The loop's own ++i takes the last byte of the sequence.
        i += n - 1;
      } else {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string report_json(const ReportHeader& header, const std::vector<SetPlan>& plans,
                        const std::vector<SetOutcome>& outcomes) {
  // The counts come from the outcomes, while the summary's "sets" is the number of plans; they
  // agree only when both lists have the same length.
  Tally tally;
  for (const SetOutcome& o : outcomes) tally.add(o.status);
  const auto seconds = [](double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return std::string(text);
  };
  const auto size = [](Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
  std::string j = "{\n";
  j += "  \"schema\": " + std::to_string(REPORT_SCHEMA) + ",\n";
  j += "  \"program\": " + json_string("varnello-pack " + header.version) + ",\n";
  j += "  \"preset\": " + json_string(header.preset) + ",\n";
  j += "  \"options\": " + json_string(header.options) + ",\n";
  j += "  \"arguments\": [";
  for (std::size_t k = 0; k < header.arguments.size(); ++k) j += (k ? ", " : "") + json_string(header.arguments[k]);
  j += "],\n";
  j += "  \"shard\": " + json_string(header.shard) + ",\n";
  // The std::string is needed here: a literal and the chosen "true" or "false" are both pointers,
  // which cannot be added.
  j += std::string("  \"dry_run\": ") + (header.dry_run ? "true" : "false") + ",\n";
  j += std::string("  \"interrupted\": ") + (header.interrupted ? "true" : "false") + ",\n";
  j += "  \"unmatched\": {";
  for (std::size_t k = 0; k < header.unmatched.size(); ++k) {
    // One member for each folder, its value the list of names. A folder listed twice in the header
    // would give a repeated key, as nothing is merged here.
    const auto& [folder, names] = header.unmatched[k];
    j += (k ? ", " : "") + json_string(folder) + ": [";
    for (std::size_t n = 0; n < names.size(); ++n) j += (n ? ", " : "") + json_string(names[n]);
    j += "]";
  }
  j += "},\n";
  j += "  \"sets\": [";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const SetPlan& p = plans[i];
    const SetOutcome& o = outcomes[i];
    // The separator goes before a set, not after it, because JSON allows no trailing comma.
    j += i == 0 ? "\n" : ",\n";
    j += "    {\"set\": " + json_string(p.set.key()) + ", \"dir\": " + path_text(p.set.dir) +
         ", \"name\": " + json_string(p.set.name) + ",\n";
    j += "     \"files\": {";
    bool first = true;
    // "files" lists the paths the plan chose; "inputs" below lists what was learnt of them, from
    // the outcome, and can be empty while "files" is not.
    for (const auto& [role, file] : p.inputs) {
      j += (first ? "" : ", ") + json_string(role_name(role)) + ": " + path_text(file);
      first = false;
    }
    j += "},\n     \"inputs\": {";
    first = true;
    for (const auto& [role, facts] : o.files) {
      j += (first ? "" : ", ") + json_string(role_name(role)) + ": {\"size\": " + json_string(size(facts.size)) +
           ", \"depth\": " + std::to_string(facts.depth) + "}";
      first = false;
    }
    j += "},\n     \"ambiguous\": {";
    first = true;
    for (const auto& [role, files] : p.ambiguous) {
      j += (first ? "" : ", ") + json_string(role_name(role)) + ": [";
      for (std::size_t k = 0; k < files.size(); ++k) j += (k ? ", " : "") + path_text(files[k]);
      j += "]";
      first = false;
    }
    j += "},\n     \"missing\": [";
    for (std::size_t k = 0; k < p.missing.size(); ++k) j += (k ? ", " : "") + json_string(role_name(p.missing[k]));
    j += "],\n     \"output\": " + path_text(p.output);
    // The output's facts are left out altogether when the outcome has none, so a reader of the
    // report must treat these three members as optional.
    if (o.output) {
      j += ", \"output_size\": " + json_string(size(o.output->size)) + ", \"output_depth\": " +
           std::to_string(o.output->depth) + ", \"output_bytes\": " + std::to_string(o.output->bytes);
    }
    j += ",\n     \"status\": " + json_string(status_name(o.status)) + ", \"reason\": " + json_string(o.reason) +
         ", \"warning\": " + json_string(o.warning) + ", \"seconds\": " + seconds(o.seconds) + "}";
  }
  // With no sets the bracket closes on the same line, giving "sets": [].
  j += plans.empty() ? "],\n" : "\n  ],\n";
  j += "  \"summary\": {\"sets\": " + std::to_string(plans.size()) + ", \"packed\": " + std::to_string(tally.packed) +
       ", \"up-to-date\": " + std::to_string(tally.up_to_date) + ", \"skipped\": " + std::to_string(tally.skipped) +
       ", \"failed\": " + std::to_string(tally.failed) + ", \"not-started\": " + std::to_string(tally.not_started) +
       ", \"seconds\": " + seconds(header.seconds) + "}\n}\n";
  return j;
}

}  // namespace varnello::batch
