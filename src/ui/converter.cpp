#include "ui/converter.h"

namespace varnello::ui {

ConverterWidget::ConverterWidget(tk::Interp& tk, const std::string& path) : tk::Widget(tk, path) {
  tk("canvas", path);
  load_icons();
  configure("-width", 526, "-height", 296, "-background", "#22272b", "-highlightthickness", 0);
}

std::array<std::string, 3> ConverterWidget::slot_paths() const { return {}; }

void ConverterWidget::register_drop_targets() {}

void ConverterWidget::load_icons() { icons = IconSet::load(tk(), "Resources/Converter/"); }

}  // namespace varnello::ui
