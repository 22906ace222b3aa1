#include "tk/after_first_paint.h"

#include <tk.h>

#include <exception>

#include "tk/report.h"

namespace varnello::tk {
namespace {

constexpr std::string_view APPEARED_FAILED = "error after the window appeared";

}  // namespace

AfterFirstPaint::AfterFirstPaint(Interp& tk, const std::string& window, std::function<void()> fn)
    : fn_(std::move(fn)) {
  Tk_Window w = Tk_NameToWindow(tk.raw(), window.c_str(), Tk_MainWindow(tk.raw()));
  if (!w) throw TclError(Tcl_GetStringResult(tk.raw()));
  // Listened to also when already mapped: a destroyed window cancels.
  window_ = w;
  Tk_CreateEventHandler(w, StructureNotifyMask, reinterpret_cast<Tk_EventProc*>(on_structure), this);
  if (Tk_IsMapped(w)) {
    stage_ = Stage::after_exposure;
    Tcl_DoWhenIdle(on_idle, this);
  }
}

AfterFirstPaint::~AfterFirstPaint() {
  stop_listening();
  Tcl_CancelIdleCall(on_idle, this);
}

void AfterFirstPaint::stop_listening() {
  if (!window_) return;
  Tk_DeleteEventHandler(static_cast<Tk_Window>(window_), StructureNotifyMask,
                        reinterpret_cast<Tk_EventProc*>(on_structure), this);
  window_ = nullptr;
}

void AfterFirstPaint::on_structure(void* data, void* raw_event) noexcept {
  auto* self = static_cast<AfterFirstPaint*>(data);
  const auto* event = static_cast<const XEvent*>(raw_event);
  if (event->type == DestroyNotify) {
    // Tk drops the window's handlers itself; nothing is left to run.
    self->window_ = nullptr;
    self->stage_ = Stage::done;
    Tcl_CancelIdleCall(on_idle, self);
  } else if (event->type == MapNotify && self->stage_ == Stage::waiting_for_map) {
    // The exposures that come with the map are queued behind this event and
    // ask for their drawing at idle time; two idle turns put fn after it.
    self->stage_ = Stage::after_exposure;
    Tcl_DoWhenIdle(on_idle, self);
  }
}

void AfterFirstPaint::on_idle(void* data) noexcept {
  auto* self = static_cast<AfterFirstPaint*>(data);
  if (self->stage_ == Stage::after_exposure) {
    self->stage_ = Stage::after_drawing;
    Tcl_DoWhenIdle(on_idle, self);
  } else if (self->stage_ == Stage::after_drawing) {
    self->stop_listening();
    self->run();
  }
}

void AfterFirstPaint::run() noexcept {
  stage_ = Stage::done;
  try {
    fn_();
  } catch (const std::exception& e) {
    report_failure(APPEARED_FAILED, e.what());
  } catch (...) {
    report_failure(APPEARED_FAILED, "unknown exception");
  }
}

}  // namespace varnello::tk
