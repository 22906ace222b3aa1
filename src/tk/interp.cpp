#include "tk/interp.h"

#include <tk.h>

#include "tk/report.h"
#include "tk/true_colors.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

namespace varnello::tk {

Obj Obj::list(const std::vector<Obj>& items) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const Obj& item : items) raw.push_back(item.get());
  return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

std::string Obj::str() const {
  if (!obj_) return {};
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj_, &length);
  return std::string(text, static_cast<std::size_t>(length));
}

int Obj::to_int() const {
  int value = 0;
  if (!obj_ || Tcl_GetIntFromObj(nullptr, obj_, &value) != TCL_OK) throw TclError("expected an integer but got \"" + str() + "\"");
  return value;
}

double Obj::to_double() const {
  double value = 0;
  if (!obj_ || Tcl_GetDoubleFromObj(nullptr, obj_, &value) != TCL_OK) throw TclError("expected a number but got \"" + str() + "\"");
  return value;
}

bool Obj::to_bool() const {
  int value = 0;
  if (!obj_ || Tcl_GetBooleanFromObj(nullptr, obj_, &value) != TCL_OK) throw TclError("expected a boolean but got \"" + str() + "\"");
  return value != 0;
}

std::vector<Obj> Obj::elements() const {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (!obj_ || Tcl_ListObjGetElements(nullptr, obj_, &count, &items) != TCL_OK) throw TclError("not a list: \"" + str() + "\"");
  return std::vector<Obj>(items, items + count);
}

namespace {

// Tcl calls this from C: every exception ends here, as a Tcl error.
int trampoline(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) noexcept {
  auto* fn = static_cast<Command*>(data);
  try {
    Obj result = (*fn)(Args(objv + 1, static_cast<std::size_t>(objc - 1)));
    if (result) Tcl_SetObjResult(interp, result.get());
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Obj(e.what()).get());
  } catch (...) {
    Tcl_SetObjResult(interp, Obj("unknown C++ exception").get());
  }
  return TCL_ERROR;
}

void delete_command(ClientData data) noexcept { delete static_cast<Command*>(data); }

// Tk's default opens a modal "Application Error" window that grabs all
// input; a failed handler is reported on standard error instead.
Obj report_background_error(Args args) {
  const std::string message = args.size() > 0 ? Obj(args[0]).str() : "unknown error";
  std::string info;
  if (args.size() > 1) {
    Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* value = nullptr;
    if (Tcl_DictObjGet(nullptr, args[1], key, &value) == TCL_OK && value) info = Obj(value).str();
    Tcl_DecrRefCount(key);
  }
  report_failure(IN_EVENT_HANDLER, message, info);
  return {};
}

// With no locale in the environment (C or POSIX, as under env -i or a
// bare service) Tcl takes file names as Latin-1, and a name such as
// "ünïcødé 日本.png" chosen in Tk's file dialog names a file that does not
// exist. Names on Linux are bytes, nearly always UTF-8, and the rest of the
// program treats them so; a locale the user did set is left to decide.
void names_in_utf8_without_a_locale() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  const std::string_view chosen = locale ? locale : "C";
  if (chosen == "C" || chosen == "POSIX") Tcl_SetSystemEncoding(nullptr, "utf-8");
}

}  // namespace

void start_tcl() {
  static const bool found = [] {
    Tcl_FindExecutable(nullptr);
    names_in_utf8_without_a_locale();
    return true;
  }();
  (void)found;
}

Interp::Interp(const std::string& app_name) {
  start_tcl();
  interp_ = Tcl_CreateInterp();
  auto fail = [this](const std::string& what) {
    std::string message = what + ": " + Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(message);
  };
  if (Tcl_Init(interp_) != TCL_OK) fail("cannot start Tcl");
  // Tk reads its options from argv; the program takes none.
  Tcl_SetVar2Ex(interp_, "argv0", nullptr, Obj(app_name).get(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp_, "argv", nullptr, Obj("").get(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp_, "argc", nullptr, Obj(0).get(), TCL_GLOBAL_ONLY);
  answer_true_colors_locally(true);
  if (Tk_Init(interp_) != TCL_OK) fail("cannot start Tk");
  const std::string handler = add_command(report_background_error, "::varnello::bgerror");
  (*this)("interp", "bgerror", "", handler);
}

Interp::~Interp() {
  if (interp_) Tcl_DeleteInterp(interp_);
}

Obj Interp::call(std::span<const Obj> words) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(words.size());
  for (const Obj& w : words) raw.push_back(w.get());
  // Holds the interpreter alive should a command delete it.
  Tcl_Preserve(interp_);
  const int code = Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
  Obj result(Tcl_GetObjResult(interp_));
  Tcl_Release(interp_);
  if (code != TCL_OK) {
    // Name the command (and its subcommand) that failed.
    std::string what;
    for (std::size_t i = 0; i < std::min<std::size_t>(words.size(), 2); ++i) {
      what.append(words[i].str());
      what.append(i + 1 < std::min<std::size_t>(words.size(), 2) ? " " : ": ");
    }
    what.append(result.str());
    throw TclError(what);
  }
  return result;
}

std::string Interp::add_command(Command fn, std::string name) {
  if (name.empty()) name = "::varnello::cmd" + std::to_string(++next_command_);
  auto holder = std::make_unique<Command>(std::move(fn));
  Tcl_CreateObjCommand(interp_, name.c_str(), trampoline, holder.release(), delete_command);
  return name;
}

std::string Interp::add_action(std::function<void()> fn, std::string name) {
  return add_command(
      [fn = std::move(fn)](Args) {
        fn();
        return Obj();
      },
      std::move(name));
}

void Interp::update() { (*this)("update"); }

void Interp::main_loop() { Tk_MainLoop(); }

bool Interp::has_main_window() const { return Tk_MainWindow(interp_) != nullptr; }

bool Interp::exists(const std::string& window) { return (*this)("winfo", "exists", window).to_bool(); }

}  // namespace varnello::tk
