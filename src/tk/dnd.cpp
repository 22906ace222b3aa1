#include "tk/dnd.h"

#include "tk/report.h"
#include "tk/utf8.h"

#include <exception>
#include <map>
#include <vector>

namespace varnello::tk {
namespace {

constexpr const char* POSITION = "::tkdnd::xdnd::_HandleXdndPosition";
// Kept in its own namespace: the proc reads that namespace's variables.
constexpr const char* ORIGINAL_POSITION = "::tkdnd::xdnd::_HandleXdndPosition_unmended";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names of the drop being delivered whose escapes were not UTF-8: what
// tkdnd puts in the drop text for them, and their bytes. Filled while tkdnd
// unquotes a drop's URIs, read by the drop's handler right after, emptied
// once it is done; every URI unquoted sets or clears its own entry, so an
// entry never outlives a later drop of the same text. All on the one Tk
// thread.
std::map<std::string, std::string> pending_name_bytes;

// tkdnd takes what follows "file://" of an unquoted file URI as the path.
std::string as_tkdnd_lists_it(const std::string& unquoted) {
  return unquoted.starts_with("file://") ? unquoted.substr(7) : unquoted;
}

std::string unquote_uri(const std::string& uri) {
  const std::string shown = decode_percent_escapes(uri);
  const std::string bytes = percent_decoded_bytes(uri);
  if (bytes == shown) pending_name_bytes.erase(as_tkdnd_lists_it(shown));
  else pending_name_bytes[as_tkdnd_lists_it(shown)] = as_tkdnd_lists_it(bytes);
  return shown;
}

std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The window tkdnd's X code hands over is the toplevel's child under the
// pointer; the registered target may sit deeper inside it.
Obj find_position_target(Interp& tk, Args args) {
  std::vector<Obj> words{Obj(ORIGINAL_POSITION)};
  for (Tcl_Obj* a : args) words.emplace_back(a);
  if (args.size() >= 3) {
    try {
      Obj window = tk("winfo", "containing", Obj(args[1]), Obj(args[2]));
      while (!window.str().empty()) {
        if (!tk("bind", window, "<<DropTargetTypes>>").str().empty()) {
          words[1] = window;
          break;
        }
        window = tk("winfo", "parent", window);
      }
    } catch (const TclError&) {
      // Keep the window tkdnd found.
    }
  }
  return tk.call(words);
}

}  // namespace

std::string FileDrop::bytes_of(const std::string& shown) const {
  const auto it = name_bytes.find(shown);
  return it == name_bytes.end() ? shown : it->second;
}

std::string percent_decoded_bytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::string decode_percent_escapes(const std::string& text) {
  const std::string bytes = percent_decoded_bytes(text);
  if (is_valid_utf8(bytes)) return bytes;
  // Escaped bytes that are not UTF-8 keep tkdnd's reading, one character a byte.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += latin1_to_utf8(std::string(1, static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]))));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void mend_tkdnd(Interp& tk) {
  tk.add_command([](Args args) { return Obj(unquote_uri(args.empty() ? "" : Obj(args[0]).str())); },
                 "::tkdnd::urn_unquote");
  // tkdnd defines its X handlers on first use of the package's X code.
  if (tk("info", "commands", POSITION).str().empty()) tk("auto_load", POSITION);
  if (tk("info", "commands", POSITION).str().empty()) return;
  tk("rename", POSITION, ORIGINAL_POSITION);
  tk.add_command([&tk](Args args) { return find_position_target(tk, args); }, POSITION);
}

void load_tkdnd(Interp& tk) {
  if (!tk("package", "provide", "tkdnd").str().empty()) return;
  try {
    tk("package", "require", "tkdnd");
  } catch (const TclError& e) {
    throw TclError(std::string("cannot load tkdnd (") + e.what() + ")");
  }
  mend_tkdnd(tk);
}

Binding register_file_drop_target(Interp& tk, const std::string& window, std::function<void(const FileDrop&)> handler) {
  load_tkdnd(tk);
  tk("tkdnd::drop_target", "register", window, "DND_Files");
  // tkdnd takes the drop's action from the binding's result.
  const Binding::Params params{.target = window, .event = "<<Drop>>", .substitutions = {"%D"}};
  return Binding(tk, params, [handler = std::move(handler)](Args args) {
    // A drop whose load fails is reported here: tkdnd would swallow the error.
    try {
      FileDrop drop{args.empty() ? std::string() : Obj(args[0]).str(), std::move(pending_name_bytes)};
      pending_name_bytes.clear();
      handler(drop);
    } catch (const std::exception& e) {
      report_failure(IN_EVENT_HANDLER, e.what());
    }
    pending_name_bytes.clear();
    return Obj("copy");
  });
}

}  // namespace varnello::tk
