// The help page: help text, emblem, credits and link buttons.
#pragma once

#include "tk/widget.h"
#include "ui/miscellaneous.h"

namespace varnello::ui {

class HelpWidget : public tk::Widget {
 public:
  HelpWidget(tk::Interp& tk, const std::string& path);

 private:
  void load_icons();

  IconSet icons;
};

}  // namespace varnello::ui
