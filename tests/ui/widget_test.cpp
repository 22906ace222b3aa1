// The pressable labelled button and the option menu with its borderless
// popup, under a real X server with real pointer input.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui_helpers.h"
#include "platform/process.h"
#include "ui/miscellaneous.h"

namespace varnello {
namespace {

using namespace std::chrono_literals;
using testing::pump;
using testing::wait_until;

class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() {
    tk(".", "configure", "-background", "#22272b");
    tk("wm", "geometry", ".", "400x300+0+0");
  }

  // A photo of one colour, width by height.
  std::string photo(int width, int height, const std::string& colour) {
    const std::string name = tk("image", "create", "photo", "-width", width, "-height", height).str();
    tk(name, "put", colour, "-to", 0, 0, width, height);
    return name;
  }

  // Runs xdotool with these words; real input through XTEST.
  void xdotool(const std::vector<std::string>& args) {
    const auto result = platform::run_process("xdotool", args, platform::Output::Capture);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  // The screen position of a point of window: its centre unless dx, dy given.
  std::pair<int, int> screen_point(const std::string& window, int dx = -1, int dy = -1) {
    const int x = tk("winfo", "rootx", window).to_int();
    const int y = tk("winfo", "rooty", window).to_int();
    return {x + (dx < 0 ? tk("winfo", "width", window).to_int() / 2 : dx),
            y + (dy < 0 ? tk("winfo", "height", window).to_int() / 2 : dy)};
  }
  void click(const std::string& window) {
    const auto [x, y] = screen_point(window);
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }

  // Gives the main window the X focus, as a window manager would on a click.
  void focus_main_window() {
    xdotool({"windowfocus", "--sync", tk("wm", "frame", ".").str()});
    tk.update();
  }

  tk::Interp tk{"varnello"};
};

// ---- LabeledButton -------------------------------------------------------

class LabeledButtonTest : public WidgetTest {
 protected:
  std::unique_ptr<ui::LabeledButton> make(const std::string& image) {
    auto button = std::make_unique<ui::LabeledButton>(
        tk, ".button",
        ui::LabeledButton::Params{.width = 130,
                                  .height = 63,
                                  .image = image,
                                  .command =
                                      [this] {
                                        ++runs;
                                        if (during_action) during_action();
                                      },
                                  .label_style = {"-font", "Calibri -13 bold", "-text", "  Convert", "-compound", "left",
                                                  "-foreground", "#ffffff", "-background", "#22272b"},
                                  .label_x = 22,
                                  .label_y = 22,
                                  .canvas_options = {"-background", "#22272b", "-borderwidth", 0, "-highlightthickness", 0}});
    tk("grid", button->path(), "-padx", 30, "-pady", 30);
    tk.update();
    return button;
  }

  std::pair<int, int> label_place(const ui::LabeledButton& button) {
    const std::string label = button.label_widget().path();
    // Placement is carried out when idle; this runs no timers.
    tk("update", "idletasks");
    return {tk("winfo", "x", label).to_int(), tk("winfo", "y", label).to_int()};
  }
  std::vector<double> image_coords() {
    std::vector<double> coords;
    const auto items = tk(".button", "find", "all").elements();
    if (items.empty()) return coords;
    for (const tk::Obj& c : tk(".button", "coords", items[0]).elements()) coords.push_back(c.to_double());
    return coords;
  }

  int runs = 0;
  std::function<void()> during_action;
};

TEST_F(LabeledButtonTest, BuildsCanvasImageAndLabel) {
  const std::string shape = photo(130, 63, "#3b4146");
  auto button = make(shape);
  EXPECT_EQ(tk("winfo", "class", ".button").str(), "Canvas");
  EXPECT_EQ(tk("winfo", "width", ".button").to_int(), 130);
  EXPECT_EQ(tk("winfo", "height", ".button").to_int(), 63);
  EXPECT_EQ(tk(".button", "cget", "-background").str(), "#22272b");
  const auto items = tk(".button", "find", "all").elements();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(tk(".button", "type", items[0]).str(), "image");
  EXPECT_EQ(tk(".button", "itemcget", items[0], "-image").str(), shape);
  // Centred with a fractional half of the odd height.
  EXPECT_EQ(image_coords(), (std::vector<double>{65.0, 31.5}));

  const std::string label = button->label_widget().path();
  EXPECT_EQ(tk("winfo", "parent", label).str(), ".button");
  EXPECT_EQ(tk("winfo", "class", label).str(), "Label");
  EXPECT_EQ(tk(label, "cget", "-text").str(), "  Convert");
  EXPECT_EQ(tk(label, "cget", "-compound").str(), "left");
  EXPECT_EQ(tk(label, "cget", "-font").str(), "Calibri -13 bold");
  EXPECT_EQ(tk("winfo", "manager", label).str(), "place");
  EXPECT_EQ(label_place(*button), (std::pair{22, 22}));
}

// The action is tied to the press: it has not run when the press has been
// handled, runs once about 100 ms later, and the release changes nothing.
TEST_F(LabeledButtonTest, PressRunsTheActionOnceShortlyAfter) {
  auto button = make(photo(130, 63, "#3b4146"));
  tk("event", "generate", ".button", "<ButtonPress-1>", "-x", 10, "-y", 10);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(label_place(*button), (std::pair{23, 23}));
  EXPECT_EQ(image_coords(), (std::vector<double>{66.0, 32.5}));
  pump(tk, 150ms);
  EXPECT_EQ(runs, 1);
  // Still pressed: the look stays until the release.
  EXPECT_EQ(label_place(*button), (std::pair{23, 23}));
  tk("event", "generate", ".button", "<ButtonRelease-1>", "-x", 10, "-y", 10);
  EXPECT_EQ(label_place(*button), (std::pair{22, 22}));
  EXPECT_EQ(image_coords(), (std::vector<double>{65.0, 31.5}));
  pump(tk, 200ms);
  EXPECT_EQ(runs, 1);
}

// Real pointer input: a click on the picture, a click on the label, and a
// press dragged off the button before the release.
TEST_F(LabeledButtonTest, RealPressesAnywhereOnTheButton) {
  auto button = make(photo(130, 63, "#3b4146"));
  const std::string label = button->label_widget().path();
  struct Case { std::string name; std::pair<int, int> at; bool drag_away; };
  const Case cases[] = {
      {"picture", screen_point(".button", 120, 55), false},
      {"label", screen_point(label), false},
      {"dragged off", screen_point(".button", 110, 10), true},
  };
  int expected = 0;
  for (const Case& c : cases) {
    xdotool({"mousemove", std::to_string(c.at.first), std::to_string(c.at.second), "mousedown", "1"});
    ASSERT_TRUE(wait_until(tk, [&] { return label_place(*button) == std::pair{23, 23}; })) << c.name;
    if (c.drag_away) {
      xdotool({"mousemove", std::to_string(c.at.first + 200), std::to_string(c.at.second + 150)});
      pump(tk, 50ms);
    }
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(wait_until(tk, [&] { return label_place(*button) == std::pair{22, 22}; })) << c.name;
    EXPECT_EQ(image_coords(), (std::vector<double>{65.0, 31.5})) << c.name;
    ++expected;
    EXPECT_TRUE(wait_until(tk, [&] { return runs == expected; })) << c.name;
    pump(tk, 200ms);
    EXPECT_EQ(runs, expected) << c.name;
  }
}

// An action that opens Tk's own save chooser: it comes up 100 ms after the
// press and takes the grab, so the release, made while it is up, never
// reaches the button. Long presses one after another must not drift the
// picture, and the next ordinary click shows both looks exactly.
TEST_F(LabeledButtonTest, ReleasesLostToAModalDialogLeaveNoOffset) {
  auto button = make(photo(130, 63, "#3b4146"));
  const std::string release = tk.add_action([this] { xdotool({"mouseup", "1"}); });
  const std::string cancel = tk.add_action([this] {
    if (tk.exists(".__tk_filedialog")) tk(".__tk_filedialog.contents.f2.cancel", "invoke");
  });
  int dialogs_seen = 0;
  during_action = [&] {
    tk("after", 300, release);
    tk("after", 600, cancel);
    tk("tk_getSaveFile", "-title", "Export your image");
    ++dialogs_seen;
  };
  const auto [x, y] = screen_point(".button", 120, 55);
  const std::pair<int, int> resting{22, 22}, pressed{23, 23};
  const std::vector<double> resting_image{65.0, 31.5}, pressed_image{66.0, 32.5};
  int lost = 0;
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("long press " + std::to_string(i));
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    ASSERT_TRUE(wait_until(tk, [&] { return runs == i - 1 && image_coords() == pressed_image; }))
        << image_coords()[0] << "," << image_coords()[1];
    EXPECT_EQ(label_place(*button), pressed);
    ASSERT_TRUE(wait_until(tk, [&] { return dialogs_seen == i; }, 10s));
    pump(tk, 100ms);
    lost += label_place(*button) == pressed;
  }
  // The release really went to the dialog: the button still looks pressed.
  EXPECT_EQ(lost, 3);

  during_action = nullptr;
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
  ASSERT_TRUE(wait_until(tk, [&] { return runs == 4; }));
  EXPECT_EQ(label_place(*button), pressed);
  EXPECT_EQ(image_coords(), pressed_image);
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(wait_until(tk, [&] { return label_place(*button) == resting; }));
  EXPECT_EQ(image_coords(), resting_image);
}

TEST_F(LabeledButtonTest, WithoutImageOnlyTheLabelMoves) {
  auto button = make("");
  EXPECT_TRUE(tk(".button", "find", "all").elements().empty());
  tk("event", "generate", button->label_widget().path(), "<ButtonPress-1>", "-x", 2, "-y", 2);
  EXPECT_EQ(label_place(*button), (std::pair{23, 23}));
  EXPECT_TRUE(tk(".button", "find", "all").elements().empty());
  tk("event", "generate", button->label_widget().path(), "<ButtonRelease-1>", "-x", 2, "-y", 2);
  EXPECT_EQ(label_place(*button), (std::pair{22, 22}));
  EXPECT_TRUE(wait_until(tk, [&] { return runs == 1; }));
}

// Two presses, two actions.
TEST_F(LabeledButtonTest, EachPressRunsItsOwnAction) {
  auto button = make(photo(130, 63, "#3b4146"));
  for (int i = 0; i < 2; ++i) {
    tk("event", "generate", ".button", "<ButtonPress-1>", "-x", 10, "-y", 10);
    tk("event", "generate", ".button", "<ButtonRelease-1>", "-x", 10, "-y", 10);
  }
  EXPECT_TRUE(wait_until(tk, [&] { return runs == 2; }));
  pump(tk, 200ms);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(image_coords(), (std::vector<double>{65.0, 31.5}));
}

// A button gone before its timer fires leaves nothing behind to run.
TEST_F(LabeledButtonTest, ButtonDestroyedBeforeItsActionRuns) {
  auto button = make(photo(130, 63, "#3b4146"));
  tk("event", "generate", ".button", "<ButtonPress-1>", "-x", 10, "-y", 10);
  tk("destroy", ".button");
  button.reset();
  pump(tk, 250ms);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(tk("after", "info").str(), "");
}

// ---- IconicOptionMenu and NoBorderMenu -----------------------------------

const std::vector<std::string> OPTIONS = {"512x512", "1024x1024  ", "2048x2048", "default (4096x4096)", "trailing "};

// The converter's look for its menu's rows and button, which differ in the
// active background and what follows it.
ui::Options menu_look(const std::string& active_background, const ui::Options& more) {
  ui::Options look{"-font", "Calibri -13", "-foreground", "#c3c3c3", "-background", "#101315",
                   "-activeforeground", "#c3c3c3", "-activebackground", active_background};
  look.insert(look.end(), more.begin(), more.end());
  return look;
}

class OptionMenuTest : public WidgetTest {
 protected:
  OptionMenuTest() {
    tk("set", "choice", OPTIONS[0]);
    tk("frame", ".holder", "-background", "#22272b");
    tk("grid", ".holder", "-padx", 40, "-pady", 30);
    icon_image = photo(12, 8, "#c3c3c3");
    menu = std::make_unique<ui::IconicOptionMenu>(
        tk, ".holder.menu",
        ui::IconicOptionMenu::Params{
            .variable = "choice",
            .options = OPTIONS,
            .image = icon_image,
            .color = "#101315",
            .dropmenu_style = menu_look("#22272b", {"-borderwidth", 0}),
            .button_options = menu_look("#101315", {"-relief", "flat", "-highlightthickness", 0})});
    tk("grid", ".holder.menu", "-ipadx", 20);
    tk.update();
  }

  std::string value() { return tk("set", "choice").str(); }
  std::string popup() { return menu->dropdown().popup_path(); }
  std::vector<std::string> rows() {
    std::vector<std::string> result;
    for (const tk::Obj& row : tk("grid", "slaves", popup()).elements()) result.insert(result.begin(), row.str());
    return result;
  }
  // Every toplevel that is a child of the button's parent.
  int popups_open() {
    int count = 0;
    for (const tk::Obj& child : tk("winfo", "children", ".holder").elements()) {
      if (tk("winfo", "class", child).str() == "Toplevel") ++count;
    }
    return count;
  }
  bool open_and_shown() {
    return menu->dropdown().is_open() && tk.exists(popup()) && tk("winfo", "ismapped", popup()).to_bool();
  }

  std::string icon_image;
  std::unique_ptr<ui::IconicOptionMenu> menu;
};

TEST_F(OptionMenuTest, ButtonLooksLikeAnOptionMenuWithAnIcon) {
  const std::string b = ".holder.menu";
  EXPECT_EQ(tk("winfo", "class", b).str(), "Menubutton");
  EXPECT_EQ(tk(b, "cget", "-textvariable").str(), "choice");
  EXPECT_EQ(tk(b, "cget", "-text").str(), OPTIONS[0]);
  EXPECT_TRUE(tk(b, "cget", "-indicatoron").to_bool());
  EXPECT_EQ(tk(b, "cget", "-anchor").str(), "center");
  EXPECT_EQ(tk(b, "cget", "-borderwidth").to_int(), 2);
  EXPECT_EQ(tk(b, "cget", "-relief").str(), "flat");
  EXPECT_EQ(tk(b, "cget", "-background").str(), "#101315");
  EXPECT_EQ(tk(b, "cget", "-highlightthickness").to_int(), 0);
  // Nothing of Tk's own is attached for the class bindings to post.
  EXPECT_EQ(tk(b, "cget", "-menu").str(), "");
  EXPECT_FALSE(tk("grid", "propagate", b).to_bool());
  EXPECT_EQ(tk("grid", "rowconfigure", b, 0, "-weight").to_int(), 1);
  EXPECT_EQ(tk("grid", "columnconfigure", b, 0, "-weight").to_int(), 1);

  const std::string icon = menu->icon_widget().path();
  EXPECT_EQ(tk("winfo", "parent", icon).str(), b);
  EXPECT_EQ(tk("winfo", "class", icon).str(), "Label");
  EXPECT_EQ(tk(icon, "cget", "-image").str(), icon_image);
  EXPECT_EQ(tk(icon, "cget", "-background").str(), "#101315");
  EXPECT_EQ(tk(icon, "cget", "-width").to_int(), 20);
  const std::string info = tk("grid", "info", icon).str();
  EXPECT_NE(info.find("-row 0"), std::string::npos) << info;
  EXPECT_NE(info.find("-column 0"), std::string::npos) << info;
  EXPECT_NE(info.find("-sticky e"), std::string::npos) << info;
  // Right end of the button inside its border, centred vertically.
  EXPECT_EQ(tk("winfo", "x", icon).to_int() + tk("winfo", "width", icon).to_int(), tk("winfo", "width", b).to_int() - 2);
  EXPECT_NEAR(tk("winfo", "y", icon).to_int() * 2 + tk("winfo", "height", icon).to_int(),
              tk("winfo", "height", b).to_int(), 1);
}

TEST_F(OptionMenuTest, PopupSitsUnderTheButtonAndFitsItsRows) {
  const std::string b = ".holder.menu";
  click(b);
  ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
  tk.update();
  const std::string p = popup();
  EXPECT_EQ(tk("winfo", "class", p).str(), "Toplevel");
  EXPECT_EQ(tk("winfo", "parent", p).str(), ".holder");
  EXPECT_TRUE(tk("wm", "overrideredirect", p).to_bool());
  EXPECT_EQ(tk(p, "cget", "-background").str(), "#101315");
  EXPECT_EQ(tk("winfo", "rootx", p).to_int(), tk("winfo", "rootx", b).to_int());
  EXPECT_EQ(tk("winfo", "rooty", p).to_int(), tk("winfo", "rooty", b).to_int() + tk("winfo", "height", b).to_int());
  EXPECT_EQ(tk("winfo", "width", p).to_int(), tk("winfo", "width", b).to_int());

  const std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), OPTIONS.size());
  int total = 0, y = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(tk("winfo", "class", r[i]).str(), "Menubutton");
    EXPECT_EQ(tk(r[i], "cget", "-text").str(), OPTIONS[i]);
    EXPECT_EQ(tk(r[i], "cget", "-menu").str(), "");
    EXPECT_EQ(tk(r[i], "cget", "-font").str(), "Calibri -13");
    EXPECT_EQ(tk(r[i], "cget", "-activebackground").str(), "#22272b");
    EXPECT_EQ(tk(r[i], "cget", "-borderwidth").to_int(), 0);
    EXPECT_EQ(tk("winfo", "width", r[i]).to_int(), tk("winfo", "width", p).to_int());
    EXPECT_EQ(tk("winfo", "y", r[i]).to_int(), y);
    y += tk("winfo", "height", r[i]).to_int();
    total += tk("winfo", "height", r[i]).to_int();
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(tk("winfo", "height", p).to_int(), total);

  // Tk's own menu was never posted.
  EXPECT_FALSE(tk("winfo", "ismapped", b + ".menu").to_bool());
  EXPECT_EQ(tk("set", "::tk::Priv(postedMb)").str(), "");
}

// While open, a press on the button closes the popup (as a press anywhere
// outside it does) and opens no second one; nor does a direct call.
TEST_F(OptionMenuTest, SecondPressOpensNoSecondPopup) {
  click(".holder.menu");
  ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
  menu->dropdown().on_popup();
  EXPECT_EQ(popups_open(), 1);
  EXPECT_EQ(rows().size(), OPTIONS.size());
  click(".holder.menu");
  ASSERT_TRUE(wait_until(tk, [&] { return !menu->dropdown().is_open(); }));
  pump(tk, 200ms);
  EXPECT_EQ(popups_open(), 0);
}

// Real clicks outside the open popup, on our widgets or on the bare window:
// each closes it, leaves the value, and is taken by the popup as a menu
// takes it, so the button under it does not run.
TEST_F(OptionMenuTest, PressElsewhereClosesWithoutChange) {
  int other_runs = 0;
  tk("ttk::button", ".other", "-text", "elsewhere", "-command", tk.add_action([&] { ++other_runs; }));
  tk("grid", ".other", "-row", 0, "-column", 1, "-sticky", "n", "-pady", 30);
  tk("label", ".picture", "-text", "preview", "-background", "#101315", "-foreground", "#c3c3c3");
  tk("grid", ".picture", "-row", 1, "-column", 1);
  tk.update();
  const auto window_point = [&](int dx, int dy) {
    return std::pair{tk("winfo", "rootx", ".").to_int() + dx, tk("winfo", "rooty", ".").to_int() + dy};
  };
  struct Case { std::string name; std::function<std::pair<int, int>()> where; };
  const Case cases[] = {
      {"bare window", [&] { return window_point(390, 290); }},
      {"another button", [&] { return screen_point(".other"); }},
      {"a label", [&] { return screen_point(".picture"); }},
      {"the menu button", [&] { return screen_point(".holder.menu", 10); }},
      {"the menu's icon", [&] { return screen_point(menu->icon_widget().path()); }},
      {"the bare window, right of the popup", [&] {
         return std::pair{tk("winfo", "rootx", popup()).to_int() + tk("winfo", "width", popup()).to_int() + 2,
                          tk("winfo", "rooty", popup()).to_int() + 5};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk("set", "choice", OPTIONS[2]);
    click(".holder.menu");
    ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
    tk.update();
    const auto [x, y] = c.where();
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(wait_until(tk, [&] { return !menu->dropdown().is_open(); }));
    pump(tk, 150ms);
    EXPECT_EQ(popups_open(), 0);
    EXPECT_EQ(value(), OPTIONS[2]);
    EXPECT_EQ(other_runs, 0);
  }
  // It opens and chooses as before afterwards.
  click(".holder.menu");
  ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
  tk.update();
  click(rows()[1]);
  ASSERT_TRUE(wait_until(tk, [&] { return !menu->dropdown().is_open(); }));
  EXPECT_EQ(value(), OPTIONS[1]);
}

TEST_F(OptionMenuTest, ChoosingARowSetsTheValueExactly) {
  for (const std::size_t i : {std::size_t{1}, std::size_t{4}, std::size_t{0}, std::size_t{3}}) {
    click(".holder.menu");
    ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
    tk.update();
    const std::string p = popup();
    click(rows()[i]);
    ASSERT_TRUE(wait_until(tk, [&] { return !menu->dropdown().is_open(); })) << OPTIONS[i];
    EXPECT_EQ(value(), OPTIONS[i]);
    EXPECT_EQ(tk(".holder.menu", "cget", "-text").str(), OPTIONS[i]);
    EXPECT_FALSE(tk.exists(p));
    EXPECT_EQ(popups_open(), 0);
    EXPECT_EQ(tk("focus").str(), ".holder.menu");
  }
}

// Focus leaves the popup either to a widget of ours that takes it on a
// click, or to another window altogether.
TEST_F(OptionMenuTest, LosingTheFocusClosesWithoutChange) {
  tk("ttk::button", ".other", "-text", "elsewhere");
  tk("grid", ".other", "-row", 0, "-column", 1, "-sticky", "n", "-pady", 30);
  tk.update();
  std::string root_window;
  {
    const auto info = platform::run_process("xwininfo", {"-root", "-int"}, platform::Output::Capture);
    const std::string key = "Window id: ";
    const auto at = info.out.find(key);
    ASSERT_NE(at, std::string::npos) << info.out << info.err;
    root_window = std::to_string(std::stol(info.out.substr(at + key.size())));
  }
  const std::function<void()> take_focus[] = {
      [&] { click(".other"); },
      // With the pointer still over one of ours, the root's focus would
      // pass straight back to it.
      [&] { xdotool({"mousemove", "1000", "800", "windowfocus", "--sync", root_window}); },
  };
  for (const auto& elsewhere : take_focus) {
    focus_main_window();
    tk("set", "choice", OPTIONS[2]);
    click(".holder.menu");
    ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
    // Moving over the rows keeps it open.
    for (const std::string& row : rows()) {
      const auto [x, y] = screen_point(row);
      xdotool({"mousemove", std::to_string(x), std::to_string(y)});
      pump(tk, 30ms);
    }
    pump(tk, 100ms);
    ASSERT_TRUE(menu->dropdown().is_open());
    elsewhere();
    ASSERT_TRUE(wait_until(tk, [&] { return !menu->dropdown().is_open(); }));
    pump(tk, 100ms);
    EXPECT_EQ(popups_open(), 0);
    EXPECT_EQ(value(), OPTIONS[2]);
  }
  // And it opens again afterwards.
  click(".holder.menu");
  EXPECT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
}

TEST_F(OptionMenuTest, PressingTheIconOpensThePopup) {
  click(menu->icon_widget().path());
  ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
  tk.update();
  const std::string b = ".holder.menu";
  EXPECT_EQ(tk("winfo", "rootx", popup()).to_int(), tk("winfo", "rootx", b).to_int());
  EXPECT_EQ(tk("winfo", "rooty", popup()).to_int(), tk("winfo", "rooty", b).to_int() + tk("winfo", "height", b).to_int());
  EXPECT_EQ(tk("winfo", "width", popup()).to_int(), tk("winfo", "width", b).to_int());
  EXPECT_FALSE(tk("winfo", "ismapped", b + ".menu").to_bool());
  // The popup opened this way works like any other.
  click(rows()[3]);
  ASSERT_TRUE(wait_until(tk, [&] { return !menu->dropdown().is_open(); }));
  EXPECT_EQ(value(), OPTIONS[3]);
}

TEST_F(OptionMenuTest, MenuDestroyedWhileOpen) {
  click(".holder.menu");
  ASSERT_TRUE(wait_until(tk, [&] { return open_and_shown(); }));
  const std::string p = popup();
  menu.reset();
  EXPECT_FALSE(tk.exists(p));
  pump(tk, 100ms);
}

}  // namespace
}  // namespace varnello
