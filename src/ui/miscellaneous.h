// Resources and the small custom widgets shared by the pages.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "tk/binding.h"
#include "tk/command.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/press_filter.h"
#include "tk/timer.h"
#include "tk/widget.h"

namespace varnello::ui {

// A resource path ("Resources/Icons/icon_64px.png") joined onto the folder
// that holds the program itself. Nothing is checked.
std::filesystem::path get_path(const std::string& path);

// Opens an image file, makes a photo of it and closes the file.
std::unique_ptr<tk::Photo> load_photo(tk::Interp& tk, const std::filesystem::path& file);

// Icon name (file name without ".png") to photo.
class IconSet {
 public:
  // Every "*.png" of a resource folder; other names are skipped.
  static IconSet load(tk::Interp& tk, const std::string& folder);
  // The photo's name for Tk; throws when the set has no such icon.
  const std::string& operator[](const std::string& name) const;
  bool contains(const std::string& name) const { return photos_.contains(name); }
  std::size_t size() const { return photos_.size(); }

 private:
  std::map<std::string, std::unique_ptr<tk::Photo>> photos_;
};

// Named Tk options as a flat list: {"-font", "Calibri -13", "-background", "#101315"}.
using Options = std::vector<tk::Obj>;

// Runs the command given by words with options appended.
tk::Obj call_with(tk::Interp& tk, std::vector<tk::Obj> words, const Options& options);

// A canvas button drawn from a background picture with a label laid over
// it. A press nudges both one pixel down-right and the release puts them
// back; the action runs 100 ms after the press, whether or not the release
// comes over the button.
class LabeledButton : public tk::Widget {
 public:
  LabeledButton(tk::Interp& tk, const std::string& path, int width = 20, int height = 20, const std::string& image = {},
                std::function<void()> command = {}, Options labelstyle = {}, int x = 0, int y = 0, Options options = {});
  LabeledButton(const LabeledButton&) = delete;
  LabeledButton& operator=(const LabeledButton&) = delete;

  const tk::Widget& label_widget() const { return label; }

 private:
  void click();
  void release();
  void run_command();
  void show_pressed(bool pressed);

  std::optional<int> bgimage;  // canvas item id, when an image was given
  std::function<void()> command;
  int label_x, label_y;
  double image_x, image_y;  // the picture's resting centre
  tk::Widget label;
  std::vector<tk::Binding> bindings_;  // press and release, on the canvas and on the label
  tk::OwnedCommand run_command_;       // a timer's action, given the timer's number
  // Pending actions by number; the button's death cancels them.
  std::map<int, tk::Timer> timers_;
  int next_timer_ = 0;
};

class NoBorderMenu;

// An option menu whose button shows the current value with an icon at its
// right end and opens a borderless list of its own instead of Tk's menu.
class IconicOptionMenu : public tk::Widget {
 public:
  IconicOptionMenu(tk::Interp& tk, const std::string& path, const std::string& variable,
                   const std::vector<std::string>& options, const std::string& image, const std::string& color = "white",
                   Options dropmenustyle = {}, Options button_options = {});
  IconicOptionMenu(const IconicOptionMenu&) = delete;
  IconicOptionMenu& operator=(const IconicOptionMenu&) = delete;

  const tk::Widget& icon_widget() const { return icon; }
  NoBorderMenu& dropdown() { return *menu; }

 private:
  void click(int x, int y);

  tk::Widget icon;
  std::unique_ptr<NoBorderMenu> menu;
  tk::Binding click_;  // on the icon: a press there is the button's
};

// The borderless popup list of an IconicOptionMenu. It closes when a row is
// chosen, on a press anywhere else, or when it loses the focus.
class NoBorderMenu {
 public:
  NoBorderMenu(tk::Interp& tk, const tk::Widget& root, std::string variable, std::vector<std::string> options,
               Options config);
  // Closes the popup if it is open.
  ~NoBorderMenu();
  NoBorderMenu(const NoBorderMenu&) = delete;
  NoBorderMenu& operator=(const NoBorderMenu&) = delete;

  void on_popup();
  bool is_open() const { return opened; }
  // The popup's path while it is open.
  const std::string& popup_path() const { return popup; }

 private:
  void add_button(std::size_t index);
  void option_click(const std::string& value);
  void focus_out(const std::string& window);
  void lose_focus();
  void close();

  tk::Interp& tk;
  tk::Widget root;
  std::string variable;
  std::vector<std::string> options;
  Options config;
  bool opened = false;
  std::string popup;
  int width = 0;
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
