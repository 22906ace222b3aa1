#include "tk/drop_text.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "tk/interp.h"

namespace varnello::tk {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";
constexpr char DIGITS[] = "0123456789abcdef";

// Tcl 8.6's list parser writes past an element's buffer when a backslash
// escapes certain bytes above 0x7F (a UTF-8 lead byte cut short, for one):
// a drop's text comes from another program, so such bytes never reach it.
// Each byte above 0x7F goes in as a marker and two hex digits, plain ASCII
// that a backslash escapes as it would the byte, and comes back as it was.
// The marker is a control character that neither the text holds nor any
// of its escapes by number can make (read with every count of digits).
struct HighBytes {
  char marker;
};

std::optional<HighBytes> marker_for(const std::string& text) {
  bool made[32] = {};
  const auto digits = [&](std::size_t from, std::size_t most, int base) {
    unsigned long value = 0;
    for (std::size_t k = 0; k < most && from + k < text.size(); ++k) {
      const char c = text[from + k];
      const char* at = std::strchr(DIGITS, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
      if (c == 0 || !at || at - DIGITS >= base) break;
      value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(at - DIGITS);
      if (value < 32) made[value] = true;
    }
  };
  for (std::size_t i = text.find('\\'); i != std::string::npos && i + 1 < text.size(); i = text.find('\\', i + 2)) {
    const char c = text[i + 1];
    if (c == 'x') digits(i + 2, 2, 16);
    else if (c == 'u') digits(i + 2, 4, 16);
    else if (c == 'U') digits(i + 2, 8, 16);
    else if (c >= '0' && c <= '7') digits(i + 1, 3, 8);
  }
  for (int c = 1; c < 32; ++c) {
    // \a and \b make 7 and 8; 9 to 13 separate list items.
    if ((c >= 7 && c <= 13) || made[c]) continue;
    if (text.find(static_cast<char>(c)) == std::string::npos) return HighBytes{static_cast<char>(c)};
  }
  return std::nullopt;
}

std::string hide(const std::string& text, HighBytes high) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    out += high.marker;
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

std::string restore(const std::string& text, HighBytes high) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* h = i + 2 < text.size() && text[i] == high.marker ? std::strchr(HEX, text[i + 1]) : nullptr;
    const char* l = h ? std::strchr(HEX, text[i + 2]) : nullptr;
    if (!h || !l || !*h || !*l) {
      out += text[i];
      continue;
    }
    out += static_cast<char>((h - HEX) << 4 | (l - HEX));
    i += 2;
  }
  return out;
}

// The one item of a Tcl list, or nullopt when the text is no list of one.
std::optional<std::string> only_item(const std::string& text) {
  try {
    // Read as the C string Tcl hands over: its text never holds a NUL.
    const std::vector<Obj> items = Obj(text.c_str()).elements();
    if (items.size() == 1) return items[0].str();
  } catch (const TclError&) {
    // Not a list.
  }
  return std::nullopt;
}

}  // namespace

std::string path_from_drop_text(const std::string& text) {
  start_tcl();
  const bool high = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!high || text.find('\\') == std::string::npos) {
    if (auto item = only_item(text)) return *item;
  } else if (const auto marker = marker_for(text)) {
    if (auto item = only_item(hide(text, *marker))) return restore(*item, *marker);
  }
  // Not a list of one: taken as it is.
  if (!text.ends_with("}")) return text;
  const std::size_t first = text.find_first_not_of("{}");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of("{}");
  return text.substr(first, last - first + 1);
}

}  // namespace varnello::tk
