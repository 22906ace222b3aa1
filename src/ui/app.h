// The main window: the side menu on the left and the two pages stacked on
// the right, of which the one raised last is visible.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "tk/after_first_paint.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/widget.h"
#include "ui/converter.h"
#include "ui/helpframe.h"

namespace varnello::ui {

class App : public tk::Widget {
 public:
  // Builds the whole window in the interpreter's root window ".".
  explicit App(tk::Interp& tk);

  // Built on first use if the window has not appeared yet.
  HelpWidget& help_page();
  ConverterWidget& converter_page() { return *converter_; }
  // True when the part of start-up done after the window appeared failed;
  // the window is then closed.
  bool start_failed() const { return start_failed_; }

 private:
  void build_side_menu();
  void build_frames();
  void raise_frame(int index);
  void build_help_page();
  void add_menu_button(const tk::Widget& parent, const std::string& label, std::function<void()> action, const std::string& sticky,
                       int outer_pad);

  std::unique_ptr<tk::Photo> icon_;
  tk::Widget side_menu_;
  std::array<tk::Widget, 2> stacked_frames_;
  IconSet help_icons_;  // until the help page takes them
  std::unique_ptr<HelpWidget> help_;
  std::unique_ptr<ConverterWidget> converter_;
  int next_menu_button_ = 0;
  bool start_failed_ = false;
  // Last, so it is cancelled before the pages it uses are gone.
  std::unique_ptr<tk::AfterFirstPaint> rest_of_startup_;
};

}  // namespace varnello::ui
