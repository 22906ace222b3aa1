/*
 * Builds the JSON report by appending to one string. Strings from the header, plans and outcomes
 * pass through json_string, paths by way of path_text, so quotes, control bytes and broken UTF-8
 * can't spoil the document. The totals come from a Tally filled from the outcomes, while the list
 * of sets walks plans and outcomes side by side by index.
 */
#include "batch/report.h"

#include <cstdio>

namespace varnello::batch {

void Tally::add(Status s) {
  switch (s) {
    case Status::Packed:
    // A set packed with roles missing was still written, so it counts as packed here, though its
    // own entry says "missing-roles".
    case Status::MissingRoles: ++packed; break;
    case Status::UpToDate: ++up_to_date; break;
    case Status::Ambiguous: ++skipped; break;
    case Status::Failed: ++failed; break;
  }
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  std::size_t n = 0;
  unsigned min = 0, cp = 0;
  // C0 and C1 could start only overlong forms and F5 upwards would pass U+10FFFF, so they return
  // 0, as does a stray continuation byte.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid; checking here keeps the loop from
  // reading past it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 82 80 would give 0x80, below 0x800), surrogates and values past
  // U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string path_text(const std::filesystem::path& p) { return json_string(p.string()); }

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x80) {
      // Control bytes skip the decoder and keep n at 0, which leads to the escape below.
      const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0;
      if (n > 0) {
        out.append(text.substr(i, n));
        // The loop's own ++i steps over the last byte of the sequence.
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
  Tally tally;
  for (const SetOutcome& o : outcomes) tally.add(o.status);
  std::string j = "{\n";
  j += "  \"program\": " + json_string("varnello-pack " + header.version) + ",\n";
  j += "  \"preset\": " + json_string(header.preset) + ",\n";
  j += "  \"shard\": " + json_string(header.shard) + ",\n";
  j += std::string("  \"dry_run\": ") + (header.dry_run ? "true" : "false") + ",\n";
  j += std::string("  \"interrupted\": ") + (header.interrupted ? "true" : "false") + ",\n";
  j += "  \"summary\": {\"sets\": " + std::to_string(plans.size()) + ", \"packed\": " + std::to_string(tally.packed) +
       ", \"up-to-date\": " + std::to_string(tally.up_to_date) + ", \"skipped\": " + std::to_string(tally.skipped) +
       ", \"failed\": " + std::to_string(tally.failed) + "},\n";
  j += "  \"sets\": [";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const SetPlan& p = plans[i];
    // Plans and outcomes are matched by position, so outcomes needs an entry for each plan, in the
    // same order.
    const SetOutcome& o = outcomes[i];
    j += i == 0 ? "\n" : ",\n";
    j += "    {\"set\": " + json_string(p.set.key()) + ", \"dir\": " + path_text(p.set.dir) +
         ", \"name\": " + json_string(p.set.name) + ",\n";
    j += "     \"files\": {";
    bool first = true;
    for (const auto& [role, file] : p.inputs) {
      j += (first ? "" : ", ") + json_string(role_name(role)) + ": " + path_text(file);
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
    j += "],\n     \"output\": " + path_text(p.output) + ", \"status\": " + json_string(status_name(o.status)) +
         ", \"reason\": " + json_string(o.reason) + "}";
  }
  // With no sets the array closes on its own line as "[]".
  j += plans.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return j;
}

}  // namespace varnello::batch
