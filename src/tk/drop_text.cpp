#include "tk/drop_text.h"

#include "tk/interp.h"

namespace varnello::tk {

std::string path_from_drop_text(const std::string& text) {
  start_tcl();
  try {
    // Read as the C string Tcl hands over: its text never holds a NUL.
    const std::vector<Obj> items = Obj(text.c_str()).elements();
    if (items.size() == 1) return items[0].str();
  } catch (const TclError&) {
    // Not a list: taken as it is below.
  }
  if (!text.ends_with("}")) return text;
  const std::size_t first = text.find_first_not_of("{}");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of("{}");
  return text.substr(first, last - first + 1);
}

}  // namespace varnello::tk
