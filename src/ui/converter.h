// The converter page: three channel slots, Convert, the resolution menu,
// Export and the preview.
#pragma once

#include <array>
#include <string>

#include "tk/widget.h"
#include "ui/miscellaneous.h"

namespace varnello::ui {

class ConverterWidget : public tk::Widget {
 public:
  ConverterWidget(tk::Interp& tk, const std::string& path);

  // The slot buttons, red, green, blue; the main window makes them drop targets.
  std::array<std::string, 3> slot_paths() const;

  // Makes the three slots file drop targets.
  void register_drop_targets();

 private:
  void load_icons();

  IconSet icons;
};

}  // namespace varnello::ui
