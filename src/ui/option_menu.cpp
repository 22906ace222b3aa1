#include <stdexcept>
#include <utility>

#include "ui/miscellaneous.h"

namespace varnello::ui {
namespace {

// tk_optionMenu comes from Tk's library file optMenu.tcl, which Tcl's
// autoloader finds only after reading every index on its search path, a few
// milliseconds at start-up. Sourced directly it is there at once; should
// that fail, the autoloader still finds it.
void load_tk_option_menu(tk::Interp& tk) {
  if (!tk("info", "commands", "::tk_optionMenu").str().empty()) return;
  try {
    tk("source", tk("file", "join", tk("set", "::tk_library"), "optMenu.tcl"));
  } catch (const tk::TclError&) {
  }
}

}  // namespace

IconicOptionMenu::IconicOptionMenu(tk::Interp& tk, const std::string& path, const std::string& variable,
                                   const std::vector<std::string>& options, const std::string& image,
                                   const std::string& color, Options dropmenustyle, Options button_options)
    : tk::Widget(tk, path), icon(tk, child("icon")) {
  if (options.empty()) throw std::invalid_argument("an option menu needs at least one option");
  load_tk_option_menu(tk);
  std::vector<tk::Obj> words{"tk_optionMenu", path, variable};
  words.insert(words.end(), options.begin(), options.end());
  tk.call(words);
  // Tk's own menu stays as the option list but is never attached, so the
  // class bindings have nothing to post.
  configure("-borderwidth", 2, "-menu", "");
  call_with(tk, {path, "configure"}, button_options);
  menu = std::make_unique<NoBorderMenu>(tk, *this, variable, options, std::move(dropmenustyle));

  tk("grid", "propagate", path, 0);
  tk("grid", "rowconfigure", path, 0, "-weight", 1);
  tk("grid", "columnconfigure", path, 0, "-weight", 1);
  tk("label", icon.path(), "-image", image, "-background", color, "-width", 20);
  tk("grid", icon.path(), "-row", 0, "-column", 0, "-sticky", "e");
  click_ = tk::Binding(tk, {.target = icon.path(), .event = "<ButtonPress-1>", .substitutions = {"%x", "%y"}},
                       [this](tk::Args args) {
                         if (args.size() < 2) throw std::invalid_argument("expected the press coordinates");
                         click(tk::Obj(args[0]).to_int(), tk::Obj(args[1]).to_int());
                         return tk::Obj();
                       });
}

void IconicOptionMenu::click(int x, int y) {
  // The press as the button itself would have had it.
  const int bx = x + tk()("winfo", "x", icon.path()).to_int();
  const int by = y + tk()("winfo", "y", icon.path()).to_int();
  tk()("event", "generate", path(), "<ButtonPress-1>", "-x", bx, "-y", by);
}

NoBorderMenu::NoBorderMenu(tk::Interp& tk_, const tk::Widget& root_, std::string variable_,
                           std::vector<std::string> options_, Options config_)
    : tk(tk_), root(root_), variable(std::move(variable_)), options(std::move(options_)), config(std::move(config_)) {
  check_command_ = tk::OwnedCommand::action(tk, [this] {
    check_timer_ = {};
    const std::string focus = tk("focus").str();
    if (opened && focus != popup && !focus.starts_with(popup + ".")) lose_focus();
  });
  press_ = tk::Binding(tk, {.target = root.path(), .event = "<ButtonPress-1>"}, [this](tk::Args) {
    on_popup();
    return tk::Obj();
  });
  // As a menu does, an open popup takes a press anywhere else in the
  // program and closes; presses in other programs take the focus, which
  // closes it too. Not a grab: under one, Tk no longer reports the focus
  // leaving for another program.
  presses_ = std::make_unique<tk::PressFilter>(tk, [this](const std::string& window) {
    if (!opened || window == popup || window.starts_with(popup + ".")) return false;
    tk("focus", root.path());
    close();
    return true;
  });
}

NoBorderMenu::~NoBorderMenu() {
  presses_.reset();
  try {
    close();
  } catch (const tk::TclError&) {
  }
}

void NoBorderMenu::on_popup() {
  if (opened) return;
  left_ = tk("winfo", "rootx", root.path()).to_int();
  top_ = tk("winfo", "rooty", root.path()).to_int();
  width = tk("winfo", "width", root.path()).to_int();
  const int button_height = tk("winfo", "height", root.path()).to_int();
  top_ += button_height;
  height_ = 0;

  const std::string parent = tk("winfo", "parent", root.path()).str();
  // A fresh name each time: focus events of a popup already destroyed may
  // still be queued and must not be taken for the new one's.
  const std::string name = "nbmenu" + std::to_string(++next_popup_);
  popup = tk::Widget(tk, parent).child(name);
  tk("toplevel", popup, "-background", root.cget("-background"));
  tk("wm", "overrideredirect", popup, 1);
  tk("grid", "propagate", popup, 0);
  tk("grid", "columnconfigure", popup, 0, "-weight", 1);
  tk("wm", "geometry", popup,
     std::to_string(width) + "x0+" + std::to_string(left_) + "+" + std::to_string(top_));
  // Plain "focus" would only note the popup for later while the application
  // does not hold the X focus.
  tk("focus", "-force", popup);
  focus_out_ = tk::Binding(tk, {.target = popup, .event = "<FocusOut>", .substitutions = {"%W"}}, [this](tk::Args args) {
    if (args.empty()) throw std::invalid_argument("expected the window");
    focus_out(tk::Obj(args[0]).str());
    return tk::Obj();
  });
  // The rows of the popup before: none of them is running now.
  rows_.clear();
  for (std::size_t i = 0; i < options.size(); ++i) add_button(i);
  opened = true;
}

void NoBorderMenu::add_button(std::size_t index) {
  const std::string row = popup + ".row" + std::to_string(index);
  call_with(tk, {"menubutton", row, "-text", options[index]}, config);
  // The row is destroyed inside this binding, which lives on until the
  // next popup: "break" keeps the class binding from running on a dead
  // widget.
  rows_.emplace_back(tk, tk::Binding::Spec{.target = row, .event = "<ButtonPress-1>", .then_break = true},
                     [this, value = options[index]](tk::Args) {
                       option_click(value);
                       return tk::Obj();
                     });
  tk("grid", row, "-row", static_cast<int>(index), "-column", 0, "-sticky", "ew");
  tk("update", "idletasks");
  height_ += tk("winfo", "reqheight", row).to_int();
  tk("wm", "geometry", popup,
     std::to_string(width) + "x" + std::to_string(height_) + "+" + std::to_string(left_) + "+" + std::to_string(top_));
}

void NoBorderMenu::option_click(const std::string& value) {
  tk("set", variable, value);
  tk("focus", root.path());
  close();
}

void NoBorderMenu::focus_out(const std::string& window) {
  // The binding also fires for the rows. And a focus-out may be followed at
  // once by a focus-in: Tk never gives an override-redirect window the X
  // focus, so without a window manager the focus follows the pointer from
  // toplevel to toplevel. Only once the events are handled does it show
  // whether the focus really left the popup.
  if (!opened || window != popup || check_timer_) return;
  check_timer_ = tk::Timer::when_idle(tk, {check_command_.name()});
}

void NoBorderMenu::lose_focus() { close(); }

void NoBorderMenu::close() {
  opened = false;
  if (popup.empty()) return;
  const std::string dead = std::exchange(popup, std::string());
  if (tk.exists(dead)) tk("destroy", dead);
}

}  // namespace varnello::ui
