#include "ui/no_border_menu.h"

#include <stdexcept>
#include <utility>

namespace varnello::ui {

NoBorderMenu::NoBorderMenu(tk::Interp& tk, const tk::Widget& root, std::string variable, std::vector<std::string> options,
                           Options config)
    : tk_(tk), root_(root), variable_(std::move(variable)), options_(std::move(options)), config_(std::move(config)) {
  check_command_ = tk::OwnedCommand::action(tk_, [this] {
    check_timer_ = {};
    const std::string focus = tk_("focus").str();
    if (opened_ && focus != popup_ && !focus.starts_with(popup_ + ".")) lose_focus();
  });
  press_ = tk::Binding(tk_, {.target = root_.path(), .event = "<ButtonPress-1>"}, [this](tk::Args) {
    on_popup();
    return tk::Obj();
  });
  // As a menu does, an open popup takes a press anywhere else in the
  // program and closes; presses in other programs take the focus, which
  // closes it too. Not a grab: under one, Tk no longer reports the focus
  // leaving for another program.
  presses_ = std::make_unique<tk::PressFilter>(tk_, [this](const std::string& window) {
    if (!opened_ || window == popup_ || window.starts_with(popup_ + ".")) return false;
    tk_("focus", root_.path());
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
  if (opened_) return;
  left_ = tk_("winfo", "rootx", root_.path()).to_int();
  top_ = tk_("winfo", "rooty", root_.path()).to_int();
  width_ = tk_("winfo", "width", root_.path()).to_int();
  const int button_height = tk_("winfo", "height", root_.path()).to_int();
  top_ += button_height;
  height_ = 0;

  const std::string parent = tk_("winfo", "parent", root_.path()).str();
  // A fresh name each time: focus events of a popup already destroyed may
  // still be queued and must not be taken for the new one's.
  const std::string name = "nbmenu" + std::to_string(++next_popup_);
  popup_ = tk::Widget(tk_, parent).child(name);
  tk_("toplevel", popup_, "-background", root_.cget("-background"));
  tk_("wm", "overrideredirect", popup_, 1);
  tk_("grid", "propagate", popup_, 0);
  tk_("grid", "columnconfigure", popup_, 0, "-weight", 1);
  tk_("wm", "geometry", popup_,
      std::to_string(width_) + "x0+" + std::to_string(left_) + "+" + std::to_string(top_));
  // Plain "focus" would only note the popup for later while the application
  // does not hold the X focus.
  tk_("focus", "-force", popup_);
  focus_out_ = tk::Binding(tk_, {.target = popup_, .event = "<FocusOut>", .substitutions = {"%W"}},
                           [this](tk::Args args) {
                             if (args.empty()) throw std::invalid_argument("expected the window");
                             focus_out(tk::Obj(args[0]).str());
                             return tk::Obj();
                           });
  // The rows of the popup before: none of them is running now.
  rows_.clear();
  for (std::size_t i = 0; i < options_.size(); ++i) add_button(i);
  opened_ = true;
}

void NoBorderMenu::add_button(std::size_t index) {
  const std::string row = popup_ + ".row" + std::to_string(index);
  call_with(tk_, {"menubutton", row, "-text", options_[index]}, config_);
  // The row is destroyed inside this binding, which lives on until the
  // next popup: "break" keeps the class binding from running on a dead
  // widget.
  rows_.emplace_back(tk_, tk::Binding::Params{.target = row, .event = "<ButtonPress-1>", .then_break = true},
                     [this, value = options_[index]](tk::Args) {
                       option_click(value);
                       return tk::Obj();
                     });
  tk_("grid", row, "-row", static_cast<int>(index), "-column", 0, "-sticky", "ew");
  tk_("update", "idletasks");
  height_ += tk_("winfo", "reqheight", row).to_int();
  tk_("wm", "geometry", popup_,
      std::to_string(width_) + "x" + std::to_string(height_) + "+" + std::to_string(left_) + "+" + std::to_string(top_));
}

void NoBorderMenu::option_click(const std::string& value) {
  tk_("set", variable_, value);
  tk_("focus", root_.path());
  close();
}

void NoBorderMenu::focus_out(const std::string& window) {
  // The binding also fires for the rows. And a focus-out may be followed at
  // once by a focus-in: Tk never gives an override-redirect window the X
  // focus, so without a window manager the focus follows the pointer from
  // toplevel to toplevel. Only once the events are handled does it show
  // whether the focus really left the popup.
  if (!opened_ || window != popup_ || check_timer_) return;
  check_timer_ = tk::Timer::when_idle(tk_, {check_command_.name()});
}

void NoBorderMenu::lose_focus() { close(); }

void NoBorderMenu::close() {
  opened_ = false;
  if (popup_.empty()) return;
  const std::string dead = std::exchange(popup_, std::string());
  if (tk_.exists(dead)) tk_("destroy", dead);
}

}  // namespace varnello::ui
