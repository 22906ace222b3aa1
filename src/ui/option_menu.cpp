#include "ui/option_menu.h"

#include <stdexcept>
#include <utility>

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

IconicOptionMenu::IconicOptionMenu(tk::Interp& tk, const std::string& path, Params params)
    : tk::Widget(tk, path), icon_(tk, child("icon")) {
  if (params.options.empty()) throw std::invalid_argument("an option menu needs at least one option");
  load_tk_option_menu(tk);
  std::vector<tk::Obj> words{"tk_optionMenu", path, params.variable};
  words.insert(words.end(), params.options.begin(), params.options.end());
  tk.call(words);
  // Tk's own menu stays as the option list but is never attached, so the
  // class bindings have nothing to post.
  configure("-borderwidth", 2, "-menu", "");
  call_with(tk, {path, "configure"}, params.button_options);
  menu_ = std::make_unique<NoBorderMenu>(tk, *this, std::move(params.variable), std::move(params.options),
                                         std::move(params.dropmenu_style));

  tk("grid", "propagate", path, 0);
  tk("grid", "rowconfigure", path, 0, "-weight", 1);
  tk("grid", "columnconfigure", path, 0, "-weight", 1);
  tk("label", icon_.path(), "-image", params.image, "-background", params.color, "-width", 20);
  tk("grid", icon_.path(), "-row", 0, "-column", 0, "-sticky", "e");
  click_ = tk::Binding(tk, {.target = icon_.path(), .event = "<ButtonPress-1>", .substitutions = {"%x", "%y"}},
                       [this](tk::Args args) {
                         if (args.size() < 2) throw std::invalid_argument("expected the press coordinates");
                         click(tk::Obj(args[0]).to_int(), tk::Obj(args[1]).to_int());
                         return tk::Obj();
                       });
}

void IconicOptionMenu::click(int x, int y) {
  // The press as the button itself would have had it.
  const int bx = x + tk()("winfo", "x", icon_.path()).to_int();
  const int by = y + tk()("winfo", "y", icon_.path()).to_int();
  tk()("event", "generate", path(), "<ButtonPress-1>", "-x", bx, "-y", by);
}

}  // namespace varnello::ui
