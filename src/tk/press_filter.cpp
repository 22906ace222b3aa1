/*
 * Hooks into Tk's event stream ahead of normal dispatch and lets a callback swallow button
 * presses. Returning 1 from the handler ends an event's processing, and 0 lets it go on to its
 * window.
 */
#include "tk/press_filter.h"

#include <tk.h>

#include <exception>

#include "tk/report.h"

namespace varnello::tk {

PressFilter::PressFilter(Interp& /*tk: Tk is up*/, std::function<bool(const std::string&)> fn)
    : fn_(std::move(fn)) {
  Tk_CreateGenericHandler(reinterpret_cast<Tk_GenericProc*>(on_event), this);
}

// Tk matches a handler by function and data together, so both must equal those given at
// registration.
PressFilter::~PressFilter() { Tk_DeleteGenericHandler(reinterpret_cast<Tk_GenericProc*>(on_event), this); }

int PressFilter::on_event(void* data, void* raw_event) {
  auto* self = static_cast<PressFilter*>(data);
  const auto* event = static_cast<const XEvent*>(raw_event);
  // Clearing the button lets just one release be swallowed; releases of other buttons pass.
  if (event->type == ButtonRelease && self->swallowed_button_ != 0 && event->xbutton.button == self->swallowed_button_) {
    self->swallowed_button_ = 0;
    return 1;
  }
  if (event->type != ButtonPress) return 0;
  const Tk_Window window = Tk_IdToWindow(event->xbutton.display, event->xbutton.window);
  const char* name = window ? Tk_PathName(window) : nullptr;
  try {
    if (!self->fn_(name ? name : "")) return 0;
  } catch (const std::exception& e) {
    report_failure("error in a press handler", e.what());
    return 0;
  }
  self->swallowed_button_ = event->xbutton.button;
  return 1;
}

}  // namespace varnello::tk
