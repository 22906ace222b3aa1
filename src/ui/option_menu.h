// An option menu whose button shows the current value with an icon at its
// right end and opens a borderless list of its own instead of Tk's menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tk/binding.h"
#include "tk/interp.h"
#include "tk/widget.h"
#include "ui/no_border_menu.h"
#include "ui/options.h"

namespace varnello::ui {

class IconicOptionMenu : public tk::Widget {
 public:
  struct Params {
    std::string variable = {};              // the Tcl variable that holds the value
    std::vector<std::string> options = {};  // the values, at least one
    std::string image = {};                 // the icon's photo
    std::string color = "white";            // the icon's background
    Options dropmenu_style = {};            // options of the popup's rows
    Options button_options = {};
  };

  IconicOptionMenu(tk::Interp& tk, const std::string& path, Params params);
  IconicOptionMenu(const IconicOptionMenu&) = delete;
  IconicOptionMenu& operator=(const IconicOptionMenu&) = delete;

  const tk::Widget& icon_widget() const { return icon_; }
  NoBorderMenu& dropdown() { return *menu_; }

 private:
  void click(int x, int y);

  tk::Widget icon_;
  std::unique_ptr<NoBorderMenu> menu_;
  tk::Binding click_;  // on the icon: a press there is the button's
};

}  // namespace varnello::ui
