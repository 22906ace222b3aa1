#include "tk/timer.h"

namespace varnello::tk {

Timer Timer::after(Interp& tk, int delay_ms, const std::vector<Obj>& words) {
  return Timer(tk, tk("after", delay_ms, Obj::list(words)).str());
}

Timer Timer::when_idle(Interp& tk, const std::vector<Obj>& words) {
  return Timer(tk, tk("after", "idle", Obj::list(words)).str());
}

void Timer::cancel() noexcept {
  if (!tk_) return;
  Interp& tk = *std::exchange(tk_, nullptr);
  try {
    tk("after", "cancel", id_);
  } catch (...) {
    // Only an interpreter already going away refuses; nothing is left to run.
  }
}

}  // namespace varnello::tk
