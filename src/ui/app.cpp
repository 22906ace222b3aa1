#include "ui/app.h"

#include <exception>

#include "platform/browser.h"
#include "tk/report.h"
#include "ui/bundled_fonts.h"
#include "ui/settings.h"
#include "ui/style.h"

namespace varnello::ui {

App::App(tk::Interp& tk)
    : tk::Widget(tk, "."),
      side_menu_(tk, ".side_menu"),
      stacked_frames_{tk::Widget(tk, ".frame0"), tk::Widget(tk, ".frame1")} {
  // Before the pages open their fonts, wherever the window is built.
  use_bundled_fonts();
  tk("wm", "title", ".", "Varnello");
  icon_ = load_photo(tk, get_path("Resources/Icons/icon_64px.png"));
  tk("wm", "iconphoto", ".", "-default", icon_->name());
  configure("-background", style::BACKGROUND);
  tk("wm", "geometry", ".", "915x512");
  tk("wm", "resizable", ".", 0, 0);
  build_side_menu();
  build_frames();
}

// Each button goes into row 0, column 0 of its parent, so outer_pad sets its place instead of a
// row number: with sticky "new", 0 puts it at the top and 42 moves it down below the first.
void App::add_menu_button(const tk::Widget& parent, const std::string& label, std::function<void()> action,
                          const std::string& sticky, int outer_pad) {
  const std::string button = parent.child("button" + std::to_string(next_menu_button_++));
  tk()("ttk::button", button, "-style", style::SIDE_BUTTON, "-text", "   " + label, "-command",
       tk().add_action(std::move(action)));
  tk()("grid", button, "-row", 0, "-column", 0, "-sticky", sticky, "-pady", outer_pad, "-ipady", 5);
}

void App::build_side_menu() {
  tk::Interp& t = tk();
  t("ttk::style", "map", style::SIDE_BUTTON, "-background", tk::Obj::list({"active", style::BACKGROUND}));
  // relief flat: a frame given a button style is otherwise drawn as one
  // raised button, and the column must be a flat dark area.
  t("ttk::style", "configure", style::SIDE_BUTTON, "-font", style::MENU_FONT, "-anchor", "w", "-foreground",
    style::TEXT, "-background", style::DARK, "-borderwidth", 0, "-highlightthickness", 0, "-relief", "flat");
  t("ttk::frame", side_menu_.path(), "-style", style::SIDE_BUTTON, "-borderwidth", 0);

  const tk::Widget upper(t, side_menu_.child("upper")), lower(t, side_menu_.child("lower"));
  for (const auto& [group, height] : {std::pair{&upper, 82}, std::pair{&lower, 84}}) {
    t("frame", group->path(), "-background", style::BACKGROUND, "-height", height);
    // Without this the group would shrink or grow to fit its buttons and ignore the height given
    // above.
    t("grid", "propagate", group->path(), 0);
    t("grid", "columnconfigure", group->path(), 0, "-weight", 1);
  }
  const auto link = [](const std::string& key) {
    // The link is looked up while the menu is built and copied into the action, so a click needs
    // no lookup.
    return [url = LINKS().at(key)] { platform::open_url(url); };
  };
  add_menu_button(upper, "Let's Convert", [this] { raise_frame(1); }, "new", 0);
  add_menu_button(upper, "Help", [this] { raise_frame(0); }, "new", 42);
  add_menu_button(lower, "Donate", link("donate"), "new", 0);
  add_menu_button(lower, "Website", link("website"), "new", 42);
  add_menu_button(side_menu_, "Exit", [&t] { t("destroy", "."); }, "sew", 0);

  // Both groups and the Exit button share one cell: upper sticks to the top, lower to the bottom,
  // and the padding of 64 keeps lower clear of Exit beneath it.
  t("grid", upper.path(), "-row", 0, "-column", 0, "-sticky", "new", "-pady", 10);
  t("grid", lower.path(), "-row", 0, "-column", 0, "-sticky", "sew", "-pady", 64);
  t("grid", "rowconfigure", side_menu_.path(), 0, "-weight", 1);
  t("grid", "columnconfigure", side_menu_.path(), 0, "-weight", 1);
  t("grid", side_menu_.path(), "-row", 1, "-column", 0, "-sticky", "nsew");
}

void App::build_frames() {
  tk::Interp& t = tk();
  t("ttk::style", "configure", style::STACKED_FRAME, "-background", style::BACKGROUND);
  // Made before the pages, since Tk refuses a window whose parent does not exist. The later
  // sibling starts on top, so the converter's frame is the one first seen.
  for (const tk::Widget& frame : stacked_frames_) t("ttk::frame", frame.path(), "-style", style::STACKED_FRAME);
  // The help page is built once the window has appeared, but its artwork
  // is read now: a broken resource must stop start-up before any window shows.
  help_icons_ = HelpWidget::load_icons(t);
  converter_ = std::make_unique<ConverterWidget>(t, stacked_frames_[1].child("converter"));

  t("grid", "rowconfigure", ".", 1, "-weight", 1);
  // The two minimum widths add up to the fixed window width: 174 + 741 = 915.
  t("grid", "columnconfigure", ".", 0, "-minsize", 174);
  t("grid", "columnconfigure", ".", 1, "-minsize", 741);
  t("grid", converter_->path(), "-row", 0, "-column", 0, "-padx", 40, "-pady", 23);
  for (const tk::Widget& frame : stacked_frames_) {
    t("grid", "propagate", frame.path(), 0);
    t("grid", frame.path(), "-row", 1, "-column", 1, "-sticky", "nsew");
  }
  // The help page lies under the converter, and no file can be dropped
  // before the window shows: neither need hold up its first appearance.
  rest_of_startup_ = std::make_unique<tk::AfterFirstPaint>(t, ".", [this] {
    try {
      build_help_page();
      converter_->register_drop_targets();
    } catch (const std::exception& e) {
      // As fatal as any failure before the window showed.
      tk::report_failure({}, e.what());
      // Outlives the window, whose destruction ends the main loop.
      start_failed_ = true;
      tk()("destroy", ".");
    }
  });
}

// Later calls must do nothing: the icons are moved out by the first, and the child path can be
// created only once.
void App::build_help_page() {
  if (help_) return;
  help_ = std::make_unique<HelpWidget>(tk(), stacked_frames_[0].child("help"), std::move(help_icons_));
  tk()("grid", help_->path(), "-row", 0, "-column", 0, "-padx", 40, "-pady", 52);
}

HelpWidget& App::help_page() {
  build_help_page();
  return *help_;
}

// Only frame 0 may still lack its page. An index outside the array makes at() throw, which a menu
// button turns into a Tcl error.
void App::raise_frame(int index) {
  if (index == 0) build_help_page();
  tk()("raise", stacked_frames_.at(static_cast<std::size_t>(index)).path());
}

}  // namespace varnello::ui
