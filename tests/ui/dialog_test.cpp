// The dialog service: zenity through a recording stand-in and once for
// real, Tk's own dialogs driven from inside the event loop.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui_helpers.h"
#include "platform/process.h"
#include "ui/dialogs.h"
#include "zenity_standin.h"

namespace varnello {
namespace {

using testing::TempDir;
using ui::PopupResult;

// Argument pairs in the order zenity is expected to get them: the flag again before every filter,
// then a label and its patterns split by a bar. The vector is compared whole, so order and spacing
// count.
const std::vector<std::string> OPEN_FILTERS = {"--file-filter", "JPG images|*.jpg *.jpeg", "--file-filter",
                                               "PNG images|*.png", "--file-filter", "BMP images|*.bmp",
                                               "--file-filter", "TGA images|*.tga", "--file-filter",
                                               "TIFF image|*.tiff"};

using testing::when_shown;
using testing::write_file;

// What the busy flag was each time the stand-in announced itself.
bool* watched_flag = nullptr;
// Written from a signal handler, hence volatile sig_atomic_t, which the language lets a handler
// write and normal code read afterwards.
volatile sig_atomic_t seen_flags[8];
volatile sig_atomic_t seen_count = 0;

// Runs as the SIGUSR1 handler, so it touches nothing but plain globals: no allocation, no gtest
// calls. Signals past the eighth are dropped rather than written beyond the array.
void look_at_flag(int) {
  if (!watched_flag || seen_count >= 8) return;
  const sig_atomic_t n = seen_count;
  // The value goes in before the count is raised, so seen_count never covers a slot that has not
  // been filled.
  seen_flags[n] = *watched_flag ? 1 : 0;
  seen_count = n + 1;
}

// Every test here talks to the stand-in zenity, first on PATH.
class ZenityTest : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the handler is removed and the pointer
  // cleared while busy still exists.
  ~ZenityTest() override {
    signal(SIGUSR1, SIG_DFL);
    watched_flag = nullptr;
  }

  void reply(const std::string& out, const std::string& err = {}, int status = 0) { zenity.answer(out, err, status); }
  std::vector<std::vector<std::string>> calls() { return zenity.calls(); }

  // Order matters here. The counter and pointer are ready before the handler is installed, and
  // notify() comes last because an unhandled SIGUSR1 ends the process.
  void watch_busy_flag() {
    seen_count = 0;
    watched_flag = &busy;
    struct sigaction action {};
    action.sa_handler = look_at_flag;
    // The signal is meant to arrive while zenity_popup waits for its child. SA_RESTART lets
    // interrupted calls such as read and waitpid carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    zenity.notify();
  }
  std::vector<int> seen() const { return std::vector<int>(seen_flags, seen_flags + seen_count); }

  TempDir dir;
  testing::ZenityStandin zenity;
  // Handed by reference to the popups, which raise and lower it. watch_busy_flag() also keeps its
  // address, so it has to outlive the handler.
  bool busy = false;
};

TEST_F(ZenityTest, ArgumentVectorPerMode) {
  // Titles and texts that a shell or Tcl would take apart.
  const std::string title = "Pick \"one\" $(touch x) {a} [b]";
  // The leading dash makes the text look like an option and the newline could split it; it must
  // still arrive as the single value after --text.
  const std::string text = "-line one\nline 'two' ;";
  struct Case { std::string mode; std::vector<std::string> argv; };
  std::vector<std::string> open = {"--file-selection", "--title", title};
  open.insert(open.end(), OPEN_FILTERS.begin(), OPEN_FILTERS.end());
  // The text belongs to the warning alone: both file modes drop it. Saving adds --save and passes
  // no filters.
  const Case cases[] = {
      {"warning", {"--warning", "--title", title, "--text", text}},
      {"open_file", open},
      {"save_file", {"--file-selection", "--save", "--title", title}},
  };
  for (const Case& c : cases) {
    zenity.forget_calls();
    // The warning gets a path as its output too, so its nullopt result shows that such output is
    // discarded.
    reply("/some/file.png\n");
    const PopupResult result = ui::zenity_popup(busy, c.mode, title, text);
    // Fatal on a mismatch, because the next line reads element 0.
    ASSERT_EQ(calls().size(), 1u) << c.mode;
    EXPECT_EQ(calls()[0], c.argv) << c.mode;
    EXPECT_FALSE(busy) << c.mode;
    if (c.mode == "warning") EXPECT_EQ(result, std::nullopt);
    else EXPECT_EQ(result, "/some/file.png");
  }
}

TEST_F(ZenityTest, AnswerLosesOneTrailingNewline) {
  struct Case { std::string out; std::string path; };
  // Exactly one newline is removed: of two, one stays. Spaces at either end are kept, as they can
  // be part of a file name.
  const Case cases[] = {
      {"/a/b.png\n", "/a/b.png"},
      {"/a/b.png\n\n", "/a/b.png\n"},
      {"/a/b.png", "/a/b.png"},
      {"\n", ""},
      {"", ""},
      {"/home/artist/caf\xc3\xa9 \xe2\x82\xac/\xf0\x9f\x96\xbc.tga\n", "/home/artist/caf\xc3\xa9 \xe2\x82\xac/\xf0\x9f\x96\xbc.tga"},
      {"  spaced name.jpg \n", "  spaced name.jpg "},
  };
  for (const std::string mode : {"open_file", "save_file"}) {
    for (const Case& c : cases) {
      reply(c.out);
      EXPECT_EQ(ui::zenity_popup(busy, mode, "T", ""), c.path) << mode << " " << c.out;
    }
  }
}

TEST_F(ZenityTest, CancelIsSilent) {
  for (const std::string mode : {"open_file", "save_file"}) {
    // Status 1 is how zenity reports a dialog that was cancelled or closed, so it must not count
    // as an error.
    reply("", "", 1);
    EXPECT_EQ(ui::zenity_popup(busy, mode, "T", ""), std::nullopt) << mode;
    EXPECT_FALSE(busy);
  }
  // Two choosers, no warning after either.
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(ZenityTest, OtherStatusShowsTheErrorOutput) {
  // Anything but 0 and 1 counts as a failure; 255 is the highest exit status a process can report.
  for (const int status : {2, 5, 255}) {
    zenity.forget_calls();
    // The output holds a path on purpose: with a failing status it must not be returned as the
    // choice.
    reply("/ignored.png\n", "Gtk-WARNING: cannot open display\n", status);
    EXPECT_EQ(ui::zenity_popup(busy, "open_file", "T", ""), std::nullopt);
    EXPECT_FALSE(busy);
    const auto made = calls();
    ASSERT_EQ(made.size(), 2u) << status;
    // The error output is passed on unchanged, with its final newline, unlike a chosen path. The
    // title is compared letter for letter, and the RealZenity script searches for a window of the
    // same title.
    EXPECT_EQ(made[1], (std::vector<std::string>{"--warning", "--title", "An unexpected error ocurred", "--text",
                                                  "Error code " + std::to_string(status) +
                                                      ":\nGtk-WARNING: cannot open display\n"}));
  }
}

// A failing warning has nobody to tell.
TEST_F(ZenityTest, FailingWarningIsIgnored) {
  // If a failed warning were reported by another warning, that one could fail the same way and the
  // chain might not end. One recorded call shows that it stops at the first.
  reply("", "broken", 7);
  EXPECT_EQ(ui::zenity_popup(busy, "warning", "T", "x"), std::nullopt);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_FALSE(busy);
}

TEST_F(ZenityTest, InvalidUtf8AnswerFailsAndClearsTheFlag) {
  // Each answer breaks UTF-8 in a different way: a byte that never occurs, an overlong form, a
  // surrogate, a sequence cut short, a value above the last code point, and a continuation byte
  // without a lead.
  const std::string answers[] = {"/a/\xff.png\n", "/a/\xc0\xaf.png\n", "/a/\xed\xa0\x80.png\n", "/a/\xe2\x82",
                                 "/a/\xf4\x90\x80\x80.png\n", "/a/\x80.png"};
  for (const std::string& out : answers) {
    reply(out);
    busy = false;
    EXPECT_THROW(ui::zenity_popup(busy, "open_file", "T", ""), std::runtime_error) << out;
    // The flag has to come down on the exception path as well, not just on a normal return.
    EXPECT_FALSE(busy);
  }
}

TEST_F(ZenityTest, FlagIsUpWhileZenityRuns) {
  watch_busy_flag();
  reply("/a.png\n");
  EXPECT_EQ(ui::zenity_popup(busy, "open_file", "T", ""), "/a.png");
  EXPECT_FALSE(busy);
  reply("", "", 0);
  ui::zenity_popup(busy, "warning", "T", "x");
  EXPECT_FALSE(busy);
  // The chooser and the warning each ran with the flag up; the error
  // message after a failed chooser is a dialog of its own and runs after
  // the flag came down.
  reply("", "bad", 3);
  ui::zenity_popup(busy, "save_file", "T", "");
  EXPECT_FALSE(busy);
  EXPECT_EQ(seen(), (std::vector<int>{1, 1, 1, 0}));
}

TEST_F(ZenityTest, UnknownModeRunsNothing) {
  // Modes are matched exactly: a capital letter, a shortened name or a trailing space is enough to
  // be refused.
  for (const std::string mode : {"", "Warning", "open", "save_file "}) {
    busy = false;
    try {
      ui::zenity_popup(busy, mode, "T", "");
      ADD_FAILURE() << "no error for mode \"" << mode << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid mode value");
    }
    EXPECT_FALSE(busy);
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(ZenityTest, ChoiceFollowsWhetherZenityIsInstalled) {
  tk::Interp tk{"varnello"};
  // Draws the window before the choice is made. The next test leaves this out to see the probe
  // held back.
  tk.update();
  // Present: the probe runs "zenity --version", and dialogs go through zenity.
  // The probe has ended before the first dialog starts.
  ui::Popup present = ui::choose_popup(tk, busy);
  reply("/picked.png\n");
  EXPECT_EQ(present("open_file", "T", ""), "/picked.png");
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0], std::vector<std::string>{"--version"});
  EXPECT_EQ(calls()[1][0], "--file-selection");

  // Absent: nothing on PATH by that name, and Tk's message box shows.
  TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  ui::Popup absent = ui::choose_popup(tk, busy);
  bool shown = false;
  // Arranged before the popup is called, because Tk's message box does not return until it is
  // closed; code after the call would come too late to press OK.
  when_shown(tk, ".__tk__messagebox", [&] {
    shown = true;
    tk(".__tk__messagebox.ok", "invoke");
  });
  EXPECT_EQ(absent("warning", "T", "x"), std::nullopt);
  EXPECT_TRUE(shown);
  EXPECT_EQ(calls().size(), 2u);
}

// zenity takes a while to print its version: the probe starts only once the
// window has been drawn, so the window never waits for it.
TEST_F(ZenityTest, VersionProbeStartsOnceTheWindowHasBeenDrawn) {
  tk::Interp tk{"varnello"};
  ui::Popup popup = ui::choose_popup(tk, busy);
  // A plain sleep handles no Tk events, so the window stays undrawn while a probe started too
  // early would have time to be recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(calls().empty()) << "the probe ran before the window showed";
  ASSERT_TRUE(testing::wait_until(tk, [&] { return calls().size() == 1; }));
  EXPECT_EQ(calls()[0], std::vector<std::string>{"--version"});
  reply("/picked.png\n");
  EXPECT_EQ(popup("open_file", "T", ""), "/picked.png");
  // The probe and one chooser: opening a dialog does not probe again.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1][0], "--file-selection");
}

class ToolkitDialogTest : public ::testing::Test {
 protected:
  // Tk makes its dialogs transient for a parent only if that parent is viewable, so the main
  // window is drawn first. The tests that expect "." as the parent depend on it.
  ToolkitDialogTest() { tk.update(); }

  // Filter names as the dialog's file type menu lists them.
  std::vector<std::string> filter_names() {
    const std::string menu = ".__tk_filedialog.contents.f2.menu.m";
    std::vector<std::string> names;
    // "end" gives the index of the last entry, not the count: five filters give 4, and the loop
    // runs from 0 to 4 inclusive.
    const int last = tk(menu, "index", "end").to_int();
    for (int i = 0; i <= last; ++i) names.push_back(tk(menu, "entrycget", i, "-label").str());
    return names;
  }

  // Types text into the file dialog's name field and presses OK.
  void type_and_ok(const std::string& text) {
    // Cleared first, since inserting at 0 would put the new text in front of whatever the field
    // already holds.
    tk(".__tk_filedialog.contents.f2.ent", "delete", 0, "end");
    tk(".__tk_filedialog.contents.f2.ent", "insert", 0, text);
    tk(".__tk_filedialog.contents.f2.ok", "invoke");
  }

  tk::Interp tk{"varnello"};
  bool busy = false;
  TempDir dir;
};

// Labels as Tk composes them, the type's name followed by its patterns in parentheses. Opening and
// saving both show this list, whereas zenity gets filters for opening alone.
const std::vector<std::string> TK_FILTERS = {"JPG files (*.jpg,*.jpeg)", "PNG files (*.png)", "BMP files (*.bmp)",
                                             "TGA files (*.tga)", "TIFF files (*.tiff)"};

TEST_F(ToolkitDialogTest, OpenDialog) {
  // Both files must exist, as Tk's open dialog refuses a name it cannot find. The second name has
  // characters that Tcl would treat as syntax.
  write_file(dir / "picture.jpg", "x");
  write_file(dir / "odd {name} $(x).png", "x");
  struct Case { std::string typed; std::filesystem::path answer; };
  const Case cases[] = {
      {(dir / "odd {name} $(x).png").string(), dir / "odd {name} $(x).png"},
      // A name without an ending gets ".jpg".
      {(dir / "picture").string(), dir / "picture.jpg"},
  };
  for (const Case& c : cases) {
    std::string title, parent;
    std::vector<std::string> filters;
    bool busy_inside = false;
    when_shown(tk, ".__tk_filedialog", [&] {
      title = tk("wm", "title", ".__tk_filedialog").str();
      parent = tk("wm", "transient", ".__tk_filedialog").str();
      filters = filter_names();
      // Copied while the dialog is open, because busy is down again by the time toolkit_popup
      // returns.
      busy_inside = busy;
      type_and_ok(c.typed);
    });
    const PopupResult result = ui::toolkit_popup(tk, busy, "open_file", "Choose an image", "");
    EXPECT_EQ(result, c.answer.string());
    EXPECT_EQ(title, "Choose an image");
    EXPECT_EQ(parent, ".");
    EXPECT_EQ(filters, TK_FILTERS);
    EXPECT_TRUE(busy_inside);
    EXPECT_FALSE(busy);
  }
}

TEST_F(ToolkitDialogTest, SaveDialog) {
  write_file(dir / "old.png", "x");
  struct Case { std::string typed; std::filesystem::path answer; bool asks; };
  const Case cases[] = {
      {(dir / "new.tiff").string(), dir / "new.tiff", false},
      // An existing file is replaced only after a yes.
      {(dir / "old.png").string(), dir / "old.png", true},
      // No ending typed: the name comes back with none of the accepted ones.
      {(dir / "bare").string(), dir / "bare.", false},
  };
  for (const Case& c : cases) {
    std::string title;
    std::vector<std::string> filters;
    bool busy_inside = false, asked = false;
    when_shown(tk, ".__tk_filedialog", [&] {
      title = tk("wm", "title", ".__tk_filedialog").str();
      filters = filter_names();
      busy_inside = busy;
      if (c.asks) {
        // The question opens from inside the OK press and blocks it, so its answer has to be
        // arranged before type_and_ok() runs.
        when_shown(tk, ".__tk_filedialog.__tk__messagebox", [&] {
          asked = true;
          tk(".__tk_filedialog.__tk__messagebox.yes", "invoke");
        });
      }
      type_and_ok(c.typed);
    });
    const PopupResult result = ui::toolkit_popup(tk, busy, "save_file", "Export your image", "");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.answer.string());
    EXPECT_EQ(asked, c.asks) << c.typed;
    EXPECT_EQ(title, "Export your image");
    EXPECT_EQ(filters, TK_FILTERS);
    EXPECT_TRUE(busy_inside);
    EXPECT_FALSE(busy);
  }
}

TEST_F(ToolkitDialogTest, BareSaveNameIsRefusedByTheEndingCheck) {
  when_shown(tk, ".__tk_filedialog", [&] { type_and_ok((dir / "export").string()); });
  const PopupResult result = ui::toolkit_popup(tk, busy, "save_file", "Export your image", "");
  ASSERT_TRUE(result);
  // The directory and the start of the name are checked rather than the full name, since the
  // dialog may append to it, as "bare" becoming "bare." shows in SaveDialog.
  EXPECT_EQ(std::filesystem::path(*result).parent_path(), dir.path());
  EXPECT_TRUE(std::filesystem::path(*result).filename().string().starts_with("export"));
  for (const std::string ending : {".jpg", ".jpeg", ".png", ".bmp", ".tga", ".tiff"}) {
    EXPECT_FALSE(result->ends_with(ending)) << *result;
  }
}

TEST_F(ToolkitDialogTest, CancelGivesEmptyText) {
  for (const std::string mode : {"open_file", "save_file"}) {
    bool busy_inside = false;
    when_shown(tk, ".__tk_filedialog", [&] {
      busy_inside = busy;
      tk(".__tk_filedialog.contents.f2.cancel", "invoke");
    });
    // Unlike zenity_popup, which gives nullopt on cancel, this returns a result that holds empty
    // text.
    EXPECT_EQ(ui::toolkit_popup(tk, busy, mode, "T", ""), "") << mode;
    EXPECT_TRUE(busy_inside);
    EXPECT_FALSE(busy);
  }
}

TEST_F(ToolkitDialogTest, WarningMessageBox) {
  std::string title, message, icon_image, parent;
  std::vector<std::string> buttons;
  bool busy_inside = false;
  when_shown(tk, ".__tk__messagebox", [&] {
    title = tk("wm", "title", ".__tk__messagebox").str();
    message = tk(".__tk__messagebox.msg", "cget", "-text").str();
    parent = tk("wm", "transient", ".__tk__messagebox").str();
    // Lists the widgets laid out in the button row. winfo name cuts a path to its last part, so
    // the OK button is recorded as "ok".
    for (const tk::Obj& button : tk("grid", "slaves", ".__tk__messagebox.bot").elements()) {
      buttons.push_back(tk("winfo", "name", button).str());
    }
    icon_image = tk(".__tk__messagebox.bitmap", "cget", "-image").str();
    busy_inside = busy;
    // Comes last because it closes the box; everything above reads from live widgets.
    tk(".__tk__messagebox.ok", "invoke");
  });
  // The newline, brackets, braces and dollar sign would change if the text were evaluated as Tcl,
  // so an exact match shows it was passed as plain data.
  const std::string text = "This image has an unsupported color format, supported formats are:\n[1-Bit] {x} $y";
  EXPECT_EQ(ui::toolkit_popup(tk, busy, "warning", "Image loading error", text), std::nullopt);
  EXPECT_EQ(title, "Image loading error");
  EXPECT_EQ(message, text);
  EXPECT_EQ(parent, ".");
  EXPECT_EQ(buttons, std::vector<std::string>{"ok"});
  EXPECT_EQ(icon_image, "::tk::icons::warning");
  EXPECT_TRUE(busy_inside);
  EXPECT_FALSE(busy);
}

TEST_F(ToolkitDialogTest, UnknownModeOpensNothing) {
  EXPECT_THROW(ui::toolkit_popup(tk, busy, "open", "T", ""), std::invalid_argument);
  EXPECT_FALSE(busy);
  // The refusal must come before any widget is created, so neither dialog's window may exist.
  EXPECT_FALSE(tk.exists(".__tk_filedialog"));
  EXPECT_FALSE(tk.exists(".__tk__messagebox"));
}

// The argument vectors against the real zenity: a path typed into its
// chooser comes back.
TEST(RealZenity, TypedPathComesBack) {
  if (platform::run_process("zenity", {"--version"}, platform::Output::Capture).not_found) {
    GTEST_SKIP() << "zenity is not installed";
  }
  TempDir dir;
  write_file(dir / "input file.png", "x");
  struct Case { std::string mode; std::string title; std::filesystem::path typed; };
  // The file to open exists and the one to save does not, which avoids a question about
  // overwriting. The spaces in both names check that a path stays in one piece.
  const Case cases[] = {
      {"open_file", "Choose an image", dir / "input file.png"},
      {"save_file", "Export your image", dir / "output file.tga"},
  };
  // The script takes a vanished window as success. It looks 30 times, 0.1 seconds apart, so a try
  // gets about 3 seconds before the keys are sent again. Ctrl+A selects what an earlier try left,
  // so that typing replaces it.
  for (const Case& c : cases) {
    // Driven from outside: find the window by its title on our own display,
    // give it the focus and type as a user would. A try whose keys got lost
    // is repeated; should all fail, zenity and its error message are ended
    // so that the test fails instead of hanging.
    const std::string script = R"sh(
      w=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1)
      [ -n "$w" ] || exit 1
      sleep 1
      eval $(xdotool getwindowgeometry --shell "$w")
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
      for try in 1 2 3; do
        xdotool windowfocus --sync "$w"
        xdotool key ctrl+l; sleep 0.3; xdotool key ctrl+a
        xdotool type --delay 20 "$2"; sleep 0.3; xdotool key Return
        for i in $(seq 30); do xdotool getwindowname "$w" >/dev/null 2>&1 || exit 0; sleep 0.1; done
      done
      kill "$(xdotool getwindowpid "$w")"
      e=$(timeout 10 xdotool search --sync --onlyvisible --name "^An unexpected error ocurred\$" | head -n 1)
      [ -n "$e" ] && kill "$(xdotool getwindowpid "$e")"
      exit 1)sh";
    // A thread of its own is needed because zenity_popup blocks until the dialog closes. The "sh"
    // after the script fills $0, which makes the title $1 and the path $2.
    std::thread driver([&] {
      platform::run_process("sh", {"-c", script, "sh", c.title, c.typed.string()}, platform::Output::Capture);
    });
    bool busy = false;
    const PopupResult result = ui::zenity_popup(busy, c.mode, c.title, "");
    // The lambda holds references to c and script, so the thread must finish within this round;
    // destroying a joinable std::thread would also terminate the program.
    driver.join();
    EXPECT_EQ(result, c.typed.string()) << c.mode;
    EXPECT_FALSE(busy);
  }
}

}  // namespace
}  // namespace varnello
