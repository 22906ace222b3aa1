/*
 * Builds one Tcl call from a command's words followed by its options.
 */
#include "ui/options.h"

namespace varnello::ui {

tk::Obj call_with(tk::Interp& tk, std::vector<tk::Obj> words, const Options& options) {
  words.insert(words.end(), options.begin(), options.end());
  return tk.call(words);
}

}  // namespace varnello::ui
