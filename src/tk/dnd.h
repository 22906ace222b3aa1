// File drops through tkdnd, with two faults of the tkdnd build that Debian
// ships mended: nested drop targets are found, and percent-escapes in file
// URIs are decoded as UTF-8.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tk/binding.h"
#include "tk/interp.h"

namespace varnello::tk {

// Loads tkdnd and mends it, once; later calls do nothing. Throws TclError
// when the package cannot be loaded.
void load_tkdnd(Interp& tk);

// Called once after "package require tkdnd".
void mend_tkdnd(Interp& tk);

// What a file drop delivers: tkdnd's drop text, the dropped paths as a Tcl
// list, and the exact bytes of each path whose URI escapes were not UTF-8.
// Linux names are bytes, but Tcl text can show such a name only one
// character a byte (its Latin-1 reading), which names another file.
struct FileDrop {
  std::string text;
  std::map<std::string, std::string> name_bytes;  // path as shown -> bytes

  // The name that `shown`, a path of the text, stands for.
  std::string bytes_of(const std::string& shown) const;
};

// Loads tkdnd if needed and makes window a drop target for file lists. handler gets the drop;
// the drop then answers the copy action. The window takes drops while the binding lives.
[[nodiscard]] Binding register_file_drop_target(Interp& tk, const std::string& window, std::function<void(const FileDrop&)> handler);

// tkdnd's %XX decoding, taking the escaped bytes as UTF-8 (Latin-1 only
// when they are not valid UTF-8).
std::string decode_percent_escapes(const std::string& text);

// The bytes the %XX escapes stand for, whatever they are.
std::string percent_decoded_bytes(const std::string& text);

}  // namespace varnello::tk
