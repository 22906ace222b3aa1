// Real clicks on the page (xdotool, through the X server) with and without
// a window manager: its grabs and crossing events must leave nothing
// pressed, one gesture opens one dialog, and closing the window under a
// dialog is quiet.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gui_helpers.h"
#include "page_test.h"
#include "pillow.h"
#include "platform/process.h"

namespace varnello {
namespace {

struct Desktop {
  bool window_manager;
  bool zenity;  // false: Tk's own dialogs
};

void PrintTo(const Desktop& d, std::ostream* out) {
  *out << (d.window_manager ? "openbox" : "no window manager") << ", " << (d.zenity ? "zenity" : "Tk's dialogs");
}

std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info) {
  return std::string(info.param.window_manager ? "Openbox" : "Bare") + (info.param.zenity ? "Zenity" : "TkDialogs");
}

class PressTest : public testing::PageTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  PressTest() : PageTest(GetParam().zenity, GetParam().window_manager) {}

  // xdotool with these words, run to its end.
  static void xdotool(const std::vector<std::string>& args) {
    const auto r = platform::run_process("xdotool", args, platform::Output::Capture);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The middle of a widget, in screen coordinates.
  std::vector<std::string> middle(const std::string& widget) {
    const int x = tk("winfo", "rootx", widget).to_int() + tk("winfo", "width", widget).to_int() / 2;
    const int y = tk("winfo", "rooty", widget).to_int() + tk("winfo", "height", widget).to_int() / 2;
    return {std::to_string(x), std::to_string(y)};
  }
  // A click as a hand makes it, the button held for 140 ms, sent while the
  // event loop runs (the program sees the press before the release).
  void hand_click(const std::string& widget, std::atomic<bool>& released) {
    const auto at = middle(widget);
    driver_ = std::thread([at, &released] {
      xdotool({"mousemove", at[0], at[1], "mousedown", "1", "sleep", "0.14", "mouseup", "1"});
      released = true;
    });
  }
  void TearDown() override {
    if (driver_.joinable()) driver_.join();
  }
  bool pressed(const std::string& ttk_button) { return tk(ttk_button, "instate", "pressed").to_bool(); }
  // Where a canvas button's pictures sit: its label's place and its items.
  std::string look(const std::string& button) {
    std::string look = tk("place", "info", button + ".label").str();
    for (const tk::Obj& item : tk(button, "find", "all").elements()) look += " | " + tk(button, "coords", item).str();
    return look;
  }

  std::thread driver_;
};

// The slot under the clear button never stays pressed, whoever gets the
// crossing events of the click.
TEST_P(PressTest, ClearButtonLeavesItsSlotAtRest) {
  for (const std::string channel : {"red", "green", "blue"}) {
    SCOPED_TRACE(channel);
    testing::make_image(dir / (channel + ".png"), "L", 8, 8);
    drop_file(channel, dir / (channel + ".png"));
    ASSERT_NE(page.channel_image(channel), nullptr);
    const auto at = middle(page.channel_button(channel).path() + ".clear");
    xdotool({"mousemove", at[0], at[1], "mousedown", "1", "sleep", "0.12", "mouseup", "1"});
    xdotool({"mousemove", "1200", "1000"});
    testing::pump(tk, std::chrono::milliseconds(300));
    EXPECT_EQ(page.channel_image(channel), nullptr) << "the click cleared the slot";
    EXPECT_FALSE(pressed(slot(channel)));
  }
  EXPECT_TRUE(dialogs().empty());
}

// A double-click on Export or on a slot opens one chooser, and a click
// made while the chooser is open opens nothing once it has closed.
TEST_P(PressTest, OneGestureOneDialog) {
  convert();
  ASSERT_NE(page.result(), nullptr);
  answer("", 1);
  for (const std::string& widget : {page.child("export_button"), slot("red")}) {
    SCOPED_TRACE(widget);
    zenity_standin.forget_calls();
    const auto at = middle(widget);
    xdotool({"mousemove", at[0], at[1], "click", "--repeat", "2", "--delay", "80", "1"});
    testing::pump(tk, std::chrono::milliseconds(600));
    EXPECT_EQ(zenity_standin.calls().size(), 1u);
  }

  zenity_standin.forget_calls();
  zenity_standin.stay_open("1");
  const auto at = middle(slot("green"));
  std::thread meanwhile([at] { xdotool({"sleep", "0.4", "mousemove", at[0], at[1], "click", "1"}); });
  click(slot("red"));
  meanwhile.join();
  zenity_standin.stay_open("0");
  testing::pump(tk, std::chrono::milliseconds(600));
  EXPECT_EQ(zenity_standin.calls().size(), 1u) << "the click aimed at the open dialog reached the page " << ::testing::PrintToString(zenity_standin.calls());
}

INSTANTIATE_TEST_SUITE_P(Desktops, PressTest,
                         ::testing::Values(Desktop{true, true}, Desktop{false, true}), desktop_name);

class ToolkitPressTest : public PressTest {};

// The toolkit's dialog opens before the release of the click that asked
// for it and its grab takes the release: once it has closed, Export shows
// at rest all the same.
TEST_P(ToolkitPressTest, ExportAtRestAfterTheDialog) {
  convert();
  ASSERT_NE(page.result(), nullptr);
  const std::string button = page.child("export_button");
  const std::string at_rest = look(button);
  std::atomic<bool> released = false;
  bool cancelled = false;
  const std::string cancel = tk.add_action([&] {
    if (!released || !tk.exists(".__tk_filedialog")) {
      tk("after", 50, cancel);
      return;
    }
    EXPECT_NE(look(button), at_rest) << "the press showed";
    cancelled = true;
    tk(".__tk_filedialog.contents.f2.cancel", "invoke");
  });
  tk("after", 50, cancel);
  hand_click(button, released);
  ASSERT_TRUE(testing::wait_until(tk, [&] { return cancelled && !page.busy(); }, std::chrono::seconds(20)));
  testing::pump(tk, std::chrono::milliseconds(200));
  EXPECT_EQ(look(button), at_rest);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ToolkitPressTest,
                         ::testing::Values(Desktop{true, false}, Desktop{false, false}), desktop_name);

// Only a window manager closes the window from outside.
class ClosingTest : public PressTest {};

// The window closed with the window manager's close button while a
// warning of Tk's is open: the program ends without a word on standard
// error.
TEST_P(ClosingTest, WindowClosedUnderAWarningIsQuiet) {
  bool asked = false;
  testing::when_shown(tk, ".__tk__messagebox", [&] {
    asked = true;
    // The close button, at the right end of openbox's title bar.
    const std::string frame = tk("wm", "frame", ".").str();
    const auto geometry = platform::run_process("xdotool", {"getwindowgeometry", "--shell", frame},
                                                platform::Output::Capture);
    int x = 0, y = 0, w = 0;
    sscanf(geometry.out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d", &x, &y, &w);
    xdotool({"mousemove", std::to_string(x + w - 12), std::to_string(y + 10), "click", "1"});
  });
  // Should the click miss, the box is answered so that the test fails
  // instead of waiting for ever.
  tk("after", 5000, tk.add_action([&] {
    if (tk.has_main_window() && tk.exists(".__tk__messagebox")) tk(".__tk__messagebox.ok", "invoke");
  }));
  ::testing::internal::CaptureStderr();
  drop_file("red", dir / "photo.PNG");  // an ending refused: a warning
  testing::wait_until(tk, [&] { return !tk.has_main_window(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(tk.has_main_window());
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, ClosingTest, ::testing::Values(Desktop{true, false}), desktop_name);

}  // namespace
}  // namespace varnello
