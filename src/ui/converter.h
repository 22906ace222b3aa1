// The converter page: three channel slots with their B/W switches,
// "Convert", the resolution menu, "Export" and the preview.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/raster.h"
#include "image/endings.h"
#include "tk/dnd.h"
#include "tk/photo.h"
#include "tk/widget.h"
#include "ui/dialogs.h"
#include "ui/miscellaneous.h"

namespace varnello::ui {

using image::TYPES;

class ConverterWidget : public tk::Widget {
 public:
  ConverterWidget(tk::Interp& tk, const std::string& path);
  ~ConverterWidget();

  // Loads an image into a channel's slot: from file (drop text) or, when
  // file is empty, from the open-file dialog.
  void get_channel_image(const std::string& channel, const std::string& file = {});

  // Makes the three slots file drop targets.
  void register_drop_targets();

  // What the page holds, for the main window and tests.
  const Raster* channel_image(const std::string& channel) const;
  const Raster* result() const { return new_image ? &*new_image : nullptr; }
  const tk::Widget& channel_button(const std::string& channel) const { return channel_buttons[index_of(channel)]; }
  bool busy() const { return opened_dialog; }
  const IconSet& icon_set() const { return icons; }

 private:
  static std::size_t index_of(const std::string& channel);

  // get_channel_image with, from a real drop, the exact bytes of names the
  // drop text cannot show.
  void take_image(const std::string& channel, const std::string& file, const tk::FileDrop* drop);

  void load_icons();
  void build_widgets();
  void place_widgets();
  void reset_channel(const std::string& channel);
  void change_channel_color(const std::string& channel);
  void merge_images();
  void export_image();
  int channel_state(std::size_t index) const;

  std::array<std::optional<Raster>, 3> channels;
  bool opened_dialog = false;
  Popup open_popup;
  IconSet icons;
  int image_id = 0;
  std::array<tk::Widget, 3> channel_buttons;
  std::array<tk::Widget, 3> clear_buttons;
  std::array<tk::Widget, 3> switches;
  std::array<std::string, 3> channel_states;  // Tcl variable names
  std::array<std::unique_ptr<tk::Photo>, 3> thumbnails;
  std::unique_ptr<LabeledButton> convert_button;
  std::unique_ptr<LabeledButton> export_button;
  std::string selected_resolution;  // Tcl variable name
  std::unique_ptr<IconicOptionMenu> resolutions;
  tk::Widget preview_box;
  std::unique_ptr<tk::Photo> preview;
  std::optional<Raster> new_image;
  std::vector<tk::Widget> labels;
};

}  // namespace varnello::ui
