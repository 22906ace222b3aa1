/*
 * Cuts the template text into literal and placeholder pieces once, then joins them in order for
 * each set's path. parse() returns either the template or a message, so a caller must check which
 * it holds. expand() only reads the pieces, so one template can serve several threads at once.
 */
#include "batch/output_template.h"

#include "batch/plain_path.h"

namespace varnello::batch {

std::variant<OutputTemplate, std::string> OutputTemplate::parse(std::string_view text) {
  OutputTemplate t;
  std::string literal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      if (text[i] == '}') return "a \"}\" without its \"{\" in the output template: " + std::string(text);
      literal += text[i];
      continue;
    }
    // For "{dir}/x", i is 0 and close is 4, so the name is the 3 characters from 1. A second "{"
    // before the "}" becomes part of the name, which is then refused as unknown.
    const auto close = text.find('}', i);
    if (close == std::string_view::npos) return "an unclosed \"{\" in the output template: " + std::string(text);
    const std::string_view name = text.substr(i + 1, close - i - 1);
    Field field;
    if (name == "dir") field = Field::Dir;
    else if (name == "set") field = Field::Set;
    else if (name == "preset") field = Field::Preset;
    else if (name == "tokens") field = Field::Tokens;
    else if (name == "udim") field = Field::Udim;
    else {
      return "unknown placeholder {" + std::string(name) +
             "} in the output template; known are {dir}, {set}, {preset}, {tokens}, {udim}";
    }
    if (!literal.empty()) t.pieces_.push_back({Field::Text, std::move(literal)});
    // A moved-from string has no promised content, so it is emptied before the next literal is
    // gathered.
    literal.clear();
    t.pieces_.push_back({field, {}});
    // The loop's own ++i then steps past the "}".
    i = close;
  }
  if (!literal.empty()) t.pieces_.push_back({Field::Text, std::move(literal)});
  if (t.pieces_.empty()) return std::string("the output template is empty");
  return t;
}

std::filesystem::path OutputTemplate::expand(const std::filesystem::path& dir, std::string_view set,
                                             std::string_view preset, std::string_view tokens,
                                             std::string_view udim) const {
  std::string out;
  for (const Piece& p : pieces_) {
    switch (p.field) {
      case Field::Text: out += p.text; break;
      // Without the ".", an empty dir would turn "{dir}/a.png" into "/a.png", at the root;
      // "./a.png" normalises to "a.png".
      case Field::Dir: out += dir.empty() ? std::string(".") : dir.string(); break;
      case Field::Set: out += set; break;
      case Field::Preset: out += preset; break;
      case Field::Tokens: out += tokens; break;
      case Field::Udim:
        if (!udim.empty()) out.append(".").append(udim);
        break;
    }
  }
  // Most outputs are plain already, and normalising walks every part.
  if (plainly_normal_path(out)) return std::filesystem::path(std::move(out));
  return std::filesystem::path(out).lexically_normal();
}

}  // namespace varnello::batch
