// File drops through tkdnd, with two faults of the tkdnd build that Debian
// ships mended: nested drop targets are found, and percent-escapes in file
// URIs are decoded as UTF-8.
#pragma once

#include <functional>
#include <string>

#include "tk/interp.h"

namespace varnello::tk {

// Loads tkdnd and mends it, once; later calls do nothing. Throws TclError
// when the package cannot be loaded.
void load_tkdnd(Interp& tk);

// Called once after "package require tkdnd".
void mend_tkdnd(Interp& tk);

// Loads tkdnd if needed and makes window a drop target for file lists. handler gets the drop text,
// the dropped paths as a Tcl list; the drop then answers the copy action.
void register_file_drop_target(Interp& tk, const std::string& window, std::function<void(const std::string&)> handler);

// tkdnd's %XX decoding, taking the escaped bytes as UTF-8 (Latin-1 only
// when they are not valid UTF-8).
std::string decode_percent_escapes(const std::string& text);

}  // namespace varnello::tk
