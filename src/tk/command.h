// A Tcl command owned from C++: made on construction, deleted (renamed
// away) when its handle dies, so that no name is left to call into freed
// C++ state.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "tk/interp.h"

namespace varnello::tk {

class OwnedCommand {
 public:
  // Holds no command.
  OwnedCommand() = default;
  // fn under a unique name, as Interp::add_command makes it.
  OwnedCommand(Interp& tk, Command fn);
  // The same for an action that takes no arguments and answers nothing.
  static OwnedCommand action(Interp& tk, std::function<void()> fn);

  // The handle must not die while its command runs: fn goes with it.
  ~OwnedCommand() { remove(); }
  OwnedCommand(OwnedCommand&& other) noexcept
      : tk_(std::exchange(other.tk_, nullptr)), name_(std::move(other.name_)) {}
  // The command held so far goes with other.
  OwnedCommand& operator=(OwnedCommand other) noexcept {
    std::swap(tk_, other.tk_);
    std::swap(name_, other.name_);
    return *this;
  }

  const std::string& name() const { return name_; }
  explicit operator bool() const { return tk_ != nullptr; }

 private:
  // Takes over the command of that name.
  OwnedCommand(Interp& tk, std::string name) : tk_(&tk), name_(std::move(name)) {}
  void remove() noexcept;

  Interp* tk_ = nullptr;
  std::string name_;
};

}  // namespace varnello::tk
