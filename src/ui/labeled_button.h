// A canvas button drawn from a background picture with a label laid over
// it. A press nudges both one pixel down-right and the release puts them
// back; the action runs 100 ms after the press, whether or not the release
// comes over the button.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tk/binding.h"
#include "tk/command.h"
#include "tk/interp.h"
#include "tk/timer.h"
#include "tk/widget.h"
#include "ui/options.h"

namespace varnello::ui {

class LabeledButton : public tk::Widget {
 public:
  struct Params {
    int width = 20;
    int height = 20;
    std::string image = {};  // the background picture's photo; none when empty
    std::function<void()> command = {};
    Options label_style = {};  // the label's options: its text, font and colours
    int label_x = 0;           // where the label rests on the canvas
    int label_y = 0;
    Options canvas_options = {};
    // False: the second press of a double-click only looks pressed, for an
    // action that opens a dialog once per gesture.
    bool double_click_acts = true;
  };

  LabeledButton(tk::Interp& tk, const std::string& path, Params params);
  LabeledButton(const LabeledButton&) = delete;
  LabeledButton& operator=(const LabeledButton&) = delete;

  const tk::Widget& label_widget() const { return label_; }
  // Shows the button at rest unless the mouse button is held: for after a
  // dialog, whose grab may have taken the release.
  void settle();

 private:
  void click(bool acts = true);
  void release();
  void run_command();
  void show_pressed(bool pressed);

  std::optional<int> bgimage_;  // canvas item id, when an image was given
  std::function<void()> command_;
  int label_x_, label_y_;
  double image_x_, image_y_;  // the picture's resting centre
  tk::Widget label_;
  std::vector<tk::Binding> bindings_;  // press and release, on the canvas and on the label
  tk::OwnedCommand run_command_;       // a timer's action, given the timer's number
  // Pending actions by number; the button's death cancels them.
  std::map<int, tk::Timer> timers_;
  int next_timer_ = 0;
};

}  // namespace varnello::ui
