// The main window under a real X server: size, menu, page switching, links, exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui_helpers.h"
#include "platform/process.h"
#include "platform/self_path.h"
#include "ui/app.h"
#include "ui/settings.h"

namespace varnello {
namespace {

using testing::TempDir;
using testing::wait_until;

class AppTest : public ::testing::Test {
 protected:
  AppTest() : app(tk) { tk.update(); }

  // The page frame under a point of the page column, which is the visible one.
  std::string visible_page() {
    const int x = tk("winfo", "rootx", ".").to_int() + 174 + 300;
    const int y = tk("winfo", "rooty", ".").to_int() + 200;
    const std::string w = tk("winfo", "containing", x, y).str();
    return w.substr(0, w.find('.', 1));
  }

  std::string menu_button(const std::string& label) {
    for (const std::string parent : {".side_menu", ".side_menu.upper", ".side_menu.lower"}) {
      for (const tk::Obj& child : tk("winfo", "children", parent).elements()) {
        if (tk("winfo", "class", child).str() == "TButton" && tk(child, "cget", "-text").str() == "   " + label) return child.str();
      }
    }
    ADD_FAILURE() << "no menu button " << label;
    return {};
  }

  tk::Interp tk{"varnello"};
  ui::App app;
};

TEST_F(AppTest, WindowHasTitleClassAndFixedSize) {
  EXPECT_EQ(tk("wm", "title", ".").str(), "Varnello");
  EXPECT_EQ(tk("winfo", "class", ".").str(), "Varnello");
  EXPECT_EQ(tk("wm", "resizable", ".").str(), "0 0");
  EXPECT_EQ(tk("winfo", "width", ".").to_int(), 915);
  EXPECT_EQ(tk("winfo", "height", ".").to_int(), 512);
  EXPECT_EQ(tk("winfo", "width", ".side_menu").to_int(), 174);
  EXPECT_EQ(tk("winfo", "width", ".frame1").to_int(), 741);
  EXPECT_EQ(tk("winfo", "height", ".frame1").to_int(), 512);

  // The window manager is told the window cannot change size.
  const auto hints = platform::run_process("xprop", {"-name", "Varnello", "WM_NORMAL_HINTS"}, platform::Output::Capture);
  EXPECT_NE(hints.out.find("program specified minimum size: 915 by 512"), std::string::npos) << hints.out;
  EXPECT_NE(hints.out.find("program specified maximum size: 915 by 512"), std::string::npos) << hints.out;
}

TEST_F(AppTest, MenuButtonsStackAsLaidOut) {
  struct Row { std::string label; std::string parent; std::string sticky; int pady; };
  const Row rows[] = {{"Let's Convert", ".side_menu.upper", "new", 0}, {"Help", ".side_menu.upper", "new", 42},
                      {"Donate", ".side_menu.lower", "new", 0},        {"Website", ".side_menu.lower", "new", 42},
                      {"Exit", ".side_menu", "sew", 0}};
  for (const Row& row : rows) {
    const std::string button = menu_button(row.label);
    EXPECT_EQ(tk("winfo", "parent", button).str(), row.parent) << row.label;
    const std::string info = tk("grid", "info", button).str();
    EXPECT_EQ(testing::sorted(testing::grid_option(tk, button, "-sticky")), testing::sorted(row.sticky)) << row.label;
    EXPECT_NE(info.find("-pady " + std::to_string(row.pady)), std::string::npos) << row.label << ": " << info;
    EXPECT_EQ(tk(button, "cget", "-style").str(), "Side.TFrame.TButton");
  }
  // "Exit" sits at the very bottom of the window, "Help" 42 pixels under the top of its group.
  const std::string exit_button = menu_button("Exit");
  EXPECT_EQ(tk("winfo", "y", exit_button).to_int() + tk("winfo", "height", exit_button).to_int(), 512);
  EXPECT_EQ(tk("winfo", "y", menu_button("Help")).to_int(), 42);
  EXPECT_EQ(tk("winfo", "height", ".side_menu.upper").to_int(), 82);
  EXPECT_EQ(tk("winfo", "height", ".side_menu.lower").to_int(), 84);
}

TEST_F(AppTest, ConverterIsVisibleAtStartAndMenuSwitchesPages) {
  EXPECT_EQ(visible_page(), ".frame1");
  const std::string help = menu_button("Help"), convert = menu_button("Let's Convert");
  for (const auto& [button, page] : {std::pair{help, ".frame0"}, std::pair{help, ".frame0"},
                                     std::pair{convert, ".frame1"}, std::pair{convert, ".frame1"},
                                     std::pair{help, ".frame0"}}) {
    tk(button, "invoke");
    tk.update();
    EXPECT_EQ(visible_page(), page) << "after " << tk(button, "cget", "-text").str();
  }
  // Switching keeps both pages and what they hold.
  EXPECT_TRUE(tk.exists(app.converter_page().path()));
  EXPECT_TRUE(tk.exists(app.help_page().path()));
}

// What the window does not need in order to appear comes once it has been
// drawn: the help page under the converter, tkdnd and the drop targets.
TEST(AppStartup, HelpPageAndDropsComeOnceTheWindowHasBeenDrawn) {
  tk::Interp tk{"varnello"};
  ui::App app(tk);
  const std::string slot = app.converter_page().channel_button("red").path();
  EXPECT_EQ(tk("winfo", "children", ".frame0").str(), "");
  EXPECT_EQ(tk("package", "provide", "tkdnd").str(), "");
  EXPECT_EQ(tk("bind", slot, "<<Drop>>").str(), "");

  ASSERT_TRUE(wait_until(tk, [&] { return !tk("winfo", "children", ".frame0").str().empty(); }));
  EXPECT_TRUE(tk("winfo", "ismapped", ".").to_bool());
  EXPECT_EQ(tk("winfo", "children", ".frame0").str(), app.help_page().path());
  EXPECT_NE(tk("package", "provide", "tkdnd").str(), "");
  EXPECT_NE(tk("bind", slot, "<<Drop>>").str(), "");
  EXPECT_FALSE(app.start_failed());
}

TEST(AppStartup, HelpChosenBeforeTheWindowIsDrawnIsBuiltAtOnce) {
  tk::Interp tk{"varnello"};
  ui::App app(tk);
  std::string help;
  for (const tk::Obj& child : tk("winfo", "children", ".side_menu.upper").elements()) {
    if (tk(child, "cget", "-text").str() == "   Help") help = child.str();
  }
  ASSERT_FALSE(help.empty());
  tk(help, "invoke");
  EXPECT_EQ(tk("winfo", "children", ".frame0").str(), app.help_page().path());
  // The page is not built a second time once the window has been drawn.
  ::testing::internal::CaptureStderr();
  testing::pump(tk, std::chrono::milliseconds(300));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(tk("winfo", "children", ".frame0").str(), app.help_page().path());
  EXPECT_FALSE(app.start_failed());
}

TEST_F(AppTest, LinksReachTheUrlOpener) {
  TempDir dir;
  setenv("VARNELLO_RECORD", (dir / "calls").c_str(), 1);
  tk(menu_button("Donate"), "invoke");
  tk(menu_button("Website"), "invoke");
  ASSERT_TRUE(wait_until(tk, [&] { return testing::recorded_calls(dir / "calls").size() == 2; }));
  const auto calls = testing::recorded_calls(dir / "calls");
  // Each opener call gets the URL as its one argument, in the order pressed.
  ASSERT_EQ(calls[0].size(), 1u);
  ASSERT_EQ(calls[1].size(), 1u);
  EXPECT_EQ(calls[0][0], ui::LINKS().at("donate"));
  EXPECT_EQ(calls[1][0], ui::LINKS().at("website"));
  EXPECT_NE(calls[0][0], calls[1][0]);
  EXPECT_TRUE(calls[0][0].ends_with("/en/varnello-en/"));
  EXPECT_TRUE(calls[1][0].ends_with("/en/home-en"));
  EXPECT_EQ(calls[0][0].substr(0, calls[0][0].find("/en/")), calls[1][0].substr(0, calls[1][0].find("/en/")));
  EXPECT_EQ(visible_page(), ".frame1");
}

TEST_F(AppTest, ExitDestroysTheWindow) {
  tk(menu_button("Exit"), "invoke");
  EXPECT_FALSE(tk.has_main_window());
  EXPECT_EQ(tk("info", "commands", ".").str(), "");
}

TEST(AppResources, IconFolderTakesOnlyLowerCasePngEndings) {
  tk::Interp tk("varnello");
  const std::filesystem::path folder = platform::executable_dir() / "Resources" / ("test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path source = platform::executable_dir() / "Resources/Icons/icon_16px.png";
  for (const char* name : {"Extra.png", "Extra.PNG", "notes.txt", "Other.png.bak"}) std::filesystem::copy_file(source, folder / name);
  ui::IconSet icons = ui::IconSet::load(tk, "Resources/" + folder.filename().string() + "/");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(icons.size(), 1u);
  EXPECT_TRUE(icons.contains("Extra"));
  EXPECT_THROW(icons["Extra.PNG"], std::runtime_error);
  EXPECT_EQ(tk("image", "width", icons["Extra"]).to_int(), 16);
}

// The real program, started from another working directory, ends with
// status 0 when "Exit" is clicked.
TEST(AppProgram, StartsAnywhereAndExitsWithStatusZero) {
  TempDir elsewhere;
  const std::string program = (platform::executable_dir() / "varnello").string();
  const std::string script =
      "cd \"$1\" && \"$2\" & pid=$!; "
      // Polled: "search --sync" can die on a window that vanishes meanwhile.
      "i=0; until xdotool search --onlyvisible --class Varnello >/dev/null 2>&1; do "
      "sleep 0.2; i=$((i+1)); [ $i -lt 300 ] || exit 3; done; "
      // Clicked again while it runs, in case a click comes before the bindings are live.
      "for n in $(seq 20); do kill -0 $pid 2>/dev/null || break; xdotool mousemove 60 495 click 1; sleep 0.5; done; "
      "wait $pid";
  const auto result = platform::run_process("sh", {"-c", script, "sh", elsewhere.path().string(), program},
                                            platform::Output::Capture);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace varnello
