// The borderless popup list of an IconicOptionMenu. It closes when a row is
// chosen, on a press anywhere else, or when it loses the focus.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tk/binding.h"
#include "tk/command.h"
#include "tk/interp.h"
#include "tk/press_filter.h"
#include "tk/timer.h"
#include "tk/widget.h"
#include "ui/options.h"

namespace varnello::ui {

class NoBorderMenu {
 public:
  // root is the button the popup opens under; config holds the rows' options.
  NoBorderMenu(tk::Interp& tk, const tk::Widget& root, std::string variable, std::vector<std::string> options,
               Options config);
  // Closes the popup if it is open.
  ~NoBorderMenu();
  NoBorderMenu(const NoBorderMenu&) = delete;
  NoBorderMenu& operator=(const NoBorderMenu&) = delete;

  void on_popup();
  bool is_open() const { return opened_; }
  // The popup's path while it is open.
  const std::string& popup_path() const { return popup_; }

 private:
  void add_button(std::size_t index);
  void option_click(const std::string& value);
  void focus_out(const std::string& window);
  void lose_focus();
  void close();

  tk::Interp& tk_;
  tk::Widget root_;
  std::string variable_;
  std::vector<std::string> options_;
  Options config_;
  bool opened_ = false;
  std::string popup_;
  int width_ = 0;
  int height_ = 0;  // the popup's height so far, grown row by row
  int left_ = 0, top_ = 0;
  int next_popup_ = 0;
  tk::Binding press_;  // on the button: opens the popup
  // The open popup's, or the last one's: a row's press closes the popup
  // from inside its own binding.
  tk::Binding focus_out_;
  std::vector<tk::Binding> rows_;
  std::unique_ptr<tk::PressFilter> presses_;
  tk::OwnedCommand check_command_;
  tk::Timer check_timer_;  // a pending focus check
};

}  // namespace varnello::ui
