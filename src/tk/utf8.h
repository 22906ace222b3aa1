// UTF-8 as Tcl wants it: text from outside is checked before it goes in.
#pragma once

#include <string_view>

namespace varnello::tk {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace varnello::tk
