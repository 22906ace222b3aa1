// Work a window does not need in order to appear, done just after it has
// appeared: once the window is mapped and the drawing its first exposure
// asks for has been sent.
#pragma once

#include <functional>
#include <string>

#include "tk/interp.h"

namespace varnello::tk {

class AfterFirstPaint {
 public:
  // window must exist. fn runs once from the event loop; an exception it
  // throws is reported on standard error. Destroying the hook before then
  // cancels it.
  AfterFirstPaint(Interp& tk, const std::string& window, std::function<void()> fn);
  ~AfterFirstPaint();
  AfterFirstPaint(const AfterFirstPaint&) = delete;
  AfterFirstPaint& operator=(const AfterFirstPaint&) = delete;

  bool done() const { return stage_ == Stage::done; }

 private:
  enum class Stage { waiting_for_map, after_exposure, after_drawing, done };
  // Called by Tk from C: they throw nothing.
  static void on_structure(void* self, void* event) noexcept;
  static void on_idle(void* self) noexcept;
  void stop_listening();
  void run() noexcept;

  void* window_ = nullptr;  // the Tk_Window while our event handler is on it
  std::function<void()> fn_;
  Stage stage_ = Stage::waiting_for_map;
};

}  // namespace varnello::tk
