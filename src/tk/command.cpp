#include "tk/command.h"

namespace varnello::tk {

OwnedCommand::OwnedCommand(Interp& tk, Command fn) : OwnedCommand(tk, tk.add_command(std::move(fn))) {}

OwnedCommand OwnedCommand::action(Interp& tk, std::function<void()> fn) {
  return OwnedCommand(tk, tk.add_action(std::move(fn)));
}

void OwnedCommand::remove() noexcept {
  if (!tk_) return;
  // Fails only when the command is gone already, with the interpreter's
  // other commands as it is torn down.
  Tcl_DeleteCommand(tk_->raw(), name_.c_str());
  tk_ = nullptr;
}

}  // namespace varnello::tk
