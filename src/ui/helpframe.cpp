#include "ui/helpframe.h"

namespace varnello::ui {

HelpWidget::HelpWidget(tk::Interp& tk, const std::string& path) : tk::Widget(tk, path) {
  tk("frame", path, "-background", "#22272b");
  load_icons();
}

void HelpWidget::load_icons() { icons = IconSet::load(tk(), "Resources/Help/"); }

}  // namespace varnello::ui
