// Shows the watch cursor over the main window while long work runs, and
// puts the old cursor back however the work ends.
#pragma once

#include <string>

#include "tk/interp.h"

namespace varnello::ui {

class BusyCursor {
 public:
  explicit BusyCursor(tk::Interp& tk) : tk_(tk), old_(tk(".", "cget", "-cursor").str()) {
    tk(".", "configure", "-cursor", "watch");
    tk("update", "idletasks");
  }
  ~BusyCursor() {
    try {
      if (tk_.has_main_window()) tk_(".", "configure", "-cursor", old_);
    } catch (const tk::TclError&) {
      // The window is gone; there is no cursor to restore.
    }
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  tk::Interp& tk_;
  std::string old_;
};

}  // namespace varnello::ui
