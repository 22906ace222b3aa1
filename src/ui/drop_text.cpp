/*
 * Turns dropped text into one path: the sole element of a one-item Tcl list, otherwise the text
 * itself, stripped of braces at both ends if it closes with one.
 */
#include "ui/drop_text.h"

#include <tcl.h>

namespace varnello::ui {

std::string path_from_drop_text(const std::string& text) {
  int count = 0;
  const char** items = nullptr;
  if (Tcl_SplitList(nullptr, text.c_str(), &count, &items) == TCL_OK) {
    std::string single = count == 1 ? items[0] : std::string();
    // Freed only after the copy, as the strings live in this same block.
    Tcl_Free(reinterpret_cast<char*>(items));
    if (count == 1) return single;
  }
  if (!text.ends_with("}")) return text;
  const std::size_t first = text.find_first_not_of("{}");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of("{}");
  return text.substr(first, last - first + 1);
}

}  // namespace varnello::ui
