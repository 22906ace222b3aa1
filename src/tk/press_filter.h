// Every mouse-button press of the application, seen before Tk hands it to
// a window: for popups that close on a press anywhere else, as menus do.
#pragma once

#include <functional>
#include <string>

#include "tk/interp.h"

namespace varnello::tk {

class PressFilter {
 public:
  // fn gets the path of the window pressed (empty when it is none of Tk's).
  // When it returns true the press, and the release of the same button
  // after it, never reach any window. An exception it throws is reported on
  // standard error; the press then goes on.
  PressFilter(Interp& tk, std::function<bool(const std::string& window)> fn);
  ~PressFilter();
  PressFilter(const PressFilter&) = delete;
  PressFilter& operator=(const PressFilter&) = delete;

 private:
  static int on_event(void* self, void* event);

  std::function<bool(const std::string&)> fn_;
  unsigned swallowed_button_ = 0;  // its release is still to come
};

}  // namespace varnello::tk
