// An "after" timer owned from C++: what it runs is cancelled when its
// handle dies before it has fired.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tk/interp.h"

namespace varnello::tk {

class Timer {
 public:
  // Holds no timer.
  Timer() = default;
  // Runs the command given by words (its name and arguments, never parsed
  // as script) once, delay_ms milliseconds from now.
  static Timer after(Interp& tk, int delay_ms, const std::vector<Obj>& words);
  // The same once the event loop is next idle.
  static Timer when_idle(Interp& tk, const std::vector<Obj>& words);

  ~Timer() { cancel(); }
  Timer(Timer&& other) noexcept : tk_(std::exchange(other.tk_, nullptr)), id_(std::move(other.id_)) {}
  // The timer held so far is cancelled with other.
  Timer& operator=(Timer other) noexcept {
    std::swap(tk_, other.tk_);
    std::swap(id_, other.id_);
    return *this;
  }

  // Cancelling a timer that has fired does nothing.
  void cancel() noexcept;
  explicit operator bool() const { return tk_ != nullptr; }

 private:
  Timer(Interp& tk, std::string id) : tk_(&tk), id_(std::move(id)) {}

  Interp* tk_ = nullptr;
  std::string id_;  // "after#N"
};

}  // namespace varnello::tk
