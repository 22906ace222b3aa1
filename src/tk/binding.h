// A Tk binding owned from C++: an event of a window (or a class or tag)
// runs a C++ function, given the values of the substitutions it asks for.
// The binding and its command go when the handle dies.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tk/command.h"
#include "tk/interp.h"

namespace varnello::tk {

class Binding {
 public:
  struct Params {
    std::string target = {};  // a window path, a class or a bind tag
    std::string event = {};   // as "bind" takes it: "<ButtonPress-1>", "<<Drop>>"
    // Tk's percent tokens ("%x", "%W"), whose values fn gets as its
    // arguments in this order.
    std::vector<std::string> substitutions = {};
    // Whether the event then stops: the target's later bind tags (the
    // class binding, "all") do not see it.
    bool then_break = false;
  };

  // Holds no binding.
  Binding() = default;
  // Replaces what target had bound to the event. fn's result is the
  // binding's, which some callers read (tkdnd takes a drop's action from
  // it). Throws std::invalid_argument for a substitution that is not a
  // percent token.
  Binding(Interp& tk, Params params, Command fn);

  // Removes the binding when the target still has it. A destroyed window
  // has taken its bindings with it.
  ~Binding() { unbind(); }
  Binding(Binding&& other) noexcept = default;
  // The binding held so far goes with other.
  Binding& operator=(Binding other) noexcept {
    std::swap(tk_, other.tk_);
    std::swap(params_, other.params_);
    std::swap(script_, other.script_);
    std::swap(command_, other.command_);
    return *this;
  }

  const std::string& script() const { return script_; }

 private:
  void unbind() noexcept;

  Interp* tk_ = nullptr;
  Params params_;
  std::string script_;  // the script bound: our command and the tokens
  OwnedCommand command_;
};

}  // namespace varnello::tk
