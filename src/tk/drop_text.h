#pragma once

#include <string>

namespace varnello::tk {

// The path a slot takes from a file drop. The drop text is a Tcl list of
// paths: a list of one gives that path, whatever quoting it needed. A text
// of several paths is taken whole as one path, with braces at its ends
// removed when it ends with "}".
std::string path_from_drop_text(const std::string& text);

}  // namespace varnello::tk
