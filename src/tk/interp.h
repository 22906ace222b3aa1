// The Tcl interpreter with Tk loaded. Every call into Tcl goes
// through here as a vector of words, so a value is never parsed as script.
#pragma once

#include <tcl.h>

#include <array>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tk/obj.h"

namespace varnello::tk {

class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Arguments of a command called from Tcl, the command's own name excluded.
using Args = std::span<Tcl_Obj* const>;
using Command = std::function<Obj(Args)>;

// Tcl's start-up, done once in a process: before it, not even a value can
// be made. Every interpreter does it first.
void start_tcl();

class Interp {
 public:
  // app_name becomes argv0: it names the Tk application and, capitalised,
  // the window class. Throws TclError when Tk cannot start (no display).
  explicit Interp(const std::string& app_name);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  // Runs one command given as its words; throws TclError with the result.
  Obj call(std::span<const Obj> words);
  template <class... Words>
  Obj operator()(Words&&... words) {
    const std::array<Obj, sizeof...(Words)> v{Obj(std::forward<Words>(words))...};
    return call(v);
  }

  // Registers fn as a Tcl command. A C++ exception thrown by fn becomes a
  // Tcl error with the exception's message; it never unwinds through Tcl.
  // With no name a unique one is made. Returns the command's name.
  std::string add_command(Command fn, std::string name = {});
  // The same for an action that takes no arguments and answers nothing.
  std::string add_action(std::function<void()> fn, std::string name = {});

  // Runs every pending event and idle callback.
  void update();

  // Tk's idle and event loop until the main window is destroyed.
  void main_loop();

  bool exists(const std::string& window);

  // False once the main window "." has been destroyed.
  bool has_main_window() const;

 private:
  Tcl_Interp* interp_ = nullptr;
  int next_command_ = 0;
};

}  // namespace varnello::tk
