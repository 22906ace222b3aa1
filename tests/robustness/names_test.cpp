// File names that look like Tcl, shell or options go through the zenity
// and toolkit dialogs, drops and export as plain names: nothing is ever
// evaluated and every file is the one named.
#include "engine/packer.h"
#include "image/codec.h"
#include "pillow.h"
#include "robust_gui.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

// Each ends in an accepted ending; "PWNED" appears wherever running the
// name as code would create that file.
const std::vector<std::string> NAMES = {
    "a [exec touch PWNED] b.png", "$env(HOME) $x.png", "{brace}.png", "}{.png", "\"quoted\".png", "back\\slash.png",
    "semi;colon [touch PWNED].png", "  spaced  .png", "-leading-dash.png", "--help.png", "ünïcødé 日本 ☃.png",
    "$(touch PWNED).png", "`touch PWNED`.png", "tab\there.png", "{a b} c}.png", "x\\{.png"};

std::string channel_of(std::size_t i) { return std::string(engine::CHANNELS[i % 3]); }

class NamesTest : public testing::PageTest {
 protected:
  explicit NamesTest(bool zenity = true) : testing::PageTest(zenity) { fs::current_path(dir.path()); }
  ~NamesTest() override { fs::current_path("/"); }
  void expect_nothing_ran() {
    EXPECT_FALSE(fs::exists(dir / "PWNED"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "PWNED"));
  }
};

TEST_F(NamesTest, ZenityDropsAndExportTakeNamesAsTheyAre) {
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    const std::string& name = NAMES[i];
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    testing::make_image(file, "L", 3 + static_cast<int>(i), 5);
    const std::string channel = channel_of(i);

    // Chosen in the open dialog.
    answer(file.string());
    click(slot(channel));
    ASSERT_NE(page.channel_image(channel), nullptr);
    EXPECT_EQ(page.channel_image(channel)->size(), (Size{3 + static_cast<int>(i), 5}));
    const auto calls = dialogs();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()[0], "--file-selection");
    EXPECT_EQ(calls.back()[2], "Choose an image");
    click(slot(channel) + ".clear");
    ASSERT_EQ(page.channel_image(channel), nullptr);

    // Dropped.
    EXPECT_EQ(drop_file(channel, file), "copy");
    ASSERT_NE(page.channel_image(channel), nullptr);
    EXPECT_EQ(page.channel_image(channel)->size(), (Size{3 + static_cast<int>(i), 5}));

    // Exported under the same kind of name.
    convert();
    const fs::path out = dir / ("out " + name);
    export_to(out.string());
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(image::load_image(out).size(), page.result()->size());
    expect_nothing_ran();
  }
  EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
}

// zenity's own error text is shown in a warning as one argument.
TEST_F(NamesTest, ZenityErrorTextIsPassedAsOneArgument) {
  const std::string text = "-x [exec touch PWNED] $HOME `touch PWNED` \"; touch PWNED";
  answer("", 5, text);
  click(slot("red"));
  const auto calls = dialogs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"--warning", "--title", "An unexpected error ocurred", "--text",
                                                "Error code 5:\n" + text}));
  EXPECT_FALSE(page.busy());
  expect_nothing_ran();
}

// Tk's own file dialogs, typed into as a user does. Everything here waits
// for what it needs to see, however long a loaded machine takes: the
// dialog's window, the delayed actions of the buttons, the written file.
class ToolkitNamesTest : public NamesTest {
 protected:
  ToolkitNamesTest() : NamesTest(false) {}

  static constexpr std::chrono::seconds PATIENCE{60};

  // Types `path` into the file dialog once it is up and presses OK. Should
  // no dialog come up in time, a late one is cancelled rather than left
  // holding the test; should the dialog refuse the name with a message box
  // (a file it cannot find), the message is kept, the box closed and the
  // dialog cancelled.
  void type_into_file_dialog(const std::string& path) {
    const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
    driver_done = false;
    refusal.clear();
    // Tk names a message box after its parent, here the file dialog.
    const std::string dialog = ".__tk_filedialog", box = dialog + ".__tk__messagebox";
    watchdog = tk.add_command([this, dialog, box](tk::Args) {
      if (tk.exists(box)) {
        refusal = tk(box + ".msg", "cget", "-text").str();
        tk(box + ".ok", "invoke");
      } else if (tk.exists(dialog) && tk("winfo", "ismapped", dialog).to_bool()) {
        tk("after", 50, watchdog);
      }
      return tk::Obj();
    });
    current_driver = tk.add_command([this, path, give_up, dialog](tk::Args) {
      const bool up = tk.exists(dialog) && tk("winfo", "ismapped", dialog).to_bool();
      if (!up) {
        if (std::chrono::steady_clock::now() < give_up) tk("after", 25, current_driver);
        return tk::Obj();
      }
      if (std::chrono::steady_clock::now() >= give_up) {
        tk(dialog + ".contents.f2.cancel", "invoke");
        return tk::Obj();
      }
      tk(dialog + ".contents.f2.ent", "delete", 0, "end");
      tk(dialog + ".contents.f2.ent", "insert", 0, path);
      tk("after", 50, watchdog);
      tk(dialog + ".contents.f2.ok", "invoke");  // a message box waits in here
      if (refusal.empty()) {
        driver_done = true;
      } else {
        tk(dialog + ".contents.f2.cancel", "invoke");
      }
      return tk::Obj();
    });
    tk("after", 25, current_driver);
  }

  // Presses and releases a canvas button, then waits until `done` holds:
  // its action runs 100 ms later, or much later on a loaded machine.
  bool press_until(const std::string& widget, const std::function<bool()>& done) {
    tk("event", "generate", widget, "<ButtonPress-1>", "-x", 10, "-y", 10);
    tk("event", "generate", widget, "<ButtonRelease-1>", "-x", 10, "-y", 10);
    return testing::wait_until(tk, done, PATIENCE);
  }
  std::string preview_image() { return tk(page.child("preview_box"), "cget", "-image").str(); }

  std::string current_driver, watchdog, refusal;
  bool driver_done = false;
};

TEST_F(ToolkitNamesTest, TypedNamesOpenAndSaveTheFileNamed) {
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    const std::string& name = NAMES[i];
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    testing::make_image(file, "L", 4, 3 + static_cast<int>(i));
    const std::string channel = channel_of(i);
    type_into_file_dialog(file.string());
    click(slot(channel));  // returns once the dialog is closed
    ASSERT_TRUE(driver_done) << "the open dialog never came up or refused the name: " << refusal;
    ASSERT_NE(page.channel_image(channel), nullptr);
    EXPECT_EQ(page.channel_image(channel)->size(), (Size{4, 3 + static_cast<int>(i)}));
    EXPECT_FALSE(page.busy());

    const std::string shown = preview_image();
    ASSERT_TRUE(press_until(page.child("convert_button"), [&] { return preview_image() != shown; }));
    const fs::path out = dir / ("saved " + name);
    type_into_file_dialog(out.string());
    ASSERT_TRUE(press_until(page.child("export_button"), [&] { return (driver_done || !refusal.empty()) && !page.busy(); }))
        << "the save dialog never came up or refused the name: " << refusal;
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(image::load_image(out).size(), page.result()->size());
    expect_nothing_ran();
  }
  EXPECT_TRUE(zenity_standin.calls().empty()) << "zenity must not run";
}

}  // namespace
}  // namespace varnello
