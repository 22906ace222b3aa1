// The converter page: three channel slots with their B/W switches,
// "Convert", the resolution menu, "Export" and the preview.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/raster.h"
#include "engine/recipe.h"
#include "rules/warnings.h"
#include "tk/dnd.h"
#include "tk/photo.h"
#include "tk/widget.h"
#include "ui/dialogs.h"
#include "ui/miscellaneous.h"

namespace varnello::ui {

class ConverterWidget : public tk::Widget {
 public:
  ConverterWidget(tk::Interp& tk, const std::string& path);
  ~ConverterWidget();

  // A channel is named "red", "green" or "blue"; any other name throws
  // std::invalid_argument.

  // Loads an image into a channel's slot: from file (drop text) or, when
  // file is empty, from the open-file dialog.
  void get_channel_image(const std::string& channel, const std::string& file = {});

  // Makes the three slots file drop targets.
  void register_drop_targets();

  // What the page holds, for the main window and tests.
  const Raster* channel_image(const std::string& channel) const;
  const Raster* result() const { return result_ ? &*result_ : nullptr; }
  const tk::Widget& channel_button(const std::string& channel) const { return slot(channel).button; }
  bool busy() const { return dialog_open_; }
  const IconSet& icon_set() const { return icons_; }

 private:
  // The slots in packing order, which is also the output's channel order.
  enum class Channel { Red, Green, Blue };
  static constexpr std::array<Channel, 3> ALL_CHANNELS = {Channel::Red, Channel::Green, Channel::Blue};

  // One channel: its widgets, the image it holds and that image's thumbnail.
  struct Slot {
    Slot(tk::Interp& tk, const ConverterWidget& page, Channel channel);
    Channel channel;
    std::string name;            // "red", as in the widgets' and variables' names
    tk::Widget button;           // shows the thumbnail, or the empty box
    tk::Widget clear;            // the cross in the button's corner
    tk::Widget toggle;           // the B/W switch
    tk::Widget caption;          // "Red channel"
    tk::Widget toggle_caption;   // "B/W"
    std::string white_variable;  // the switch's Tcl variable: 1 when an empty slot packs white
    std::optional<engine::Input> image;  // an 8-bit image as the page reads it
    std::unique_ptr<tk::Photo> thumbnail;
  };

  static Channel channel_named(const std::string& name);
  Slot& slot(Channel channel) { return slots_[static_cast<std::size_t>(channel)]; }
  const Slot& slot(Channel channel) const { return slots_[static_cast<std::size_t>(channel)]; }
  const Slot& slot(const std::string& name) const { return slot(channel_named(name)); }

  // get_channel_image with, from a real drop, the exact bytes of names the
  // drop text cannot show.
  void take_image(Channel channel, const std::string& file, const tk::FileDrop* drop);

  void build_widgets();
  void place_widgets();
  void reset_channel(Channel channel);
  void change_channel_color(Channel channel);
  void merge_images();
  void export_image();
  bool is_white(const Slot& s) const;
  void note_slot_press(Channel channel, unsigned long time_ms);
  // Every dialog of the page goes through here.
  PopupResult ask(PopupMode mode, const std::string& title, const std::string& text = {});
  void settle_after_dialog();
  void warn(const rules::Warning& warning);
  // A failure the user did not bring about: on standard error, and on
  // screen for those who started the program from a menu.
  void warn_of_failure(std::string_view title, const std::string& text, const std::exception& failure);

  bool dialog_open_ = false;
  struct SlotPress {
    bool seen = false;
    Channel channel = Channel::Red;
    unsigned long time_ms = 0;  // the X server's time of the press
  } last_slot_press_;
  bool second_press_ = false;  // the slot's coming release opens nothing
  Popup open_popup_;
  IconSet icons_;
  std::array<Slot, 3> slots_;
  std::unique_ptr<LabeledButton> convert_button_;
  std::unique_ptr<LabeledButton> export_button_;
  std::string selected_resolution_;  // Tcl variable name
  std::unique_ptr<IconicOptionMenu> resolutions_;
  tk::Widget preview_box_;
  tk::Widget formats_caption_;  // the endings the page takes
  tk::Widget preview_caption_;
  std::unique_ptr<tk::Photo> preview_;
  std::optional<Raster> result_;
  std::vector<tk::Binding> press_guards_;  // no slot left pressed, no chooser from a second click
  std::vector<tk::Binding> drop_targets_;  // the slots take drops while these live
};

}  // namespace varnello::ui
