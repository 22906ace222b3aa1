// The converter page in the real main window under a real X server, with a
// zenity stand-in answering its dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine/packer.h"
#include "gui_helpers.h"
#include "image/codec.h"
#include "page_test.h"
#include "pillow.h"
#include "ui/app.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;
using testing::make_image;
using testing::TempDir;

std::map<std::string, std::string> grid_info(tk::Interp& tk, const std::string& widget) {
  std::map<std::string, std::string> info;
  const auto words = tk("grid", "info", widget).elements();
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) info[words[i].str()] = words[i + 1].str();
  return info;
}

class ConverterTest : public testing::PageTest {
 protected:
  std::vector<std::string> warning(const std::string& title, const std::string& text) {
    return {"--warning", "--title", title, "--text", text};
  }
};

TEST_F(ConverterTest, StartsEmptyWithSwitchesOffAndDefaultSize) {
  for (const auto channel : engine::CHANNELS) {
    EXPECT_EQ(slot_image(std::string(channel)), icon("ImageInput_Box"));
    EXPECT_EQ(page.channel_image(std::string(channel)), nullptr);
    EXPECT_EQ(tk(page.child("switch_" + std::string(channel)), "instate", "selected").str(), "0");
  }
  EXPECT_EQ(tk(page.child("preview_box"), "cget", "-image").str(), icon("ImageOutput_Box"));
  EXPECT_EQ(tk(page.child("resolutions"), "cget", "-text").str(), "default" + std::string(21, ' '));
  EXPECT_EQ(page.result(), nullptr);
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(ConverterTest, WidgetsSitInTheirGridCells) {
  struct Cell { std::string widget, row, column, rowspan, columnspan, sticky, padx, pady; };
  const Cell cells[] = {
      {"red", "0", "0", "1", "1", "n", "0", "0"},
      {"green", "0", "1", "1", "1", "n", "10", "0"},
      {"blue", "0", "2", "1", "1", "n", "0", "0"},
      {"switch_red", "0", "0", "1", "1", "sw", "0", "12"},
      {"switch_green", "0", "1", "1", "1", "sw", "10", "12"},
      {"switch_blue", "0", "2", "1", "1", "sw", "0", "12"},
      {"caption_red", "0", "0", "1", "1", "se", "6", "18"},
      {"caption_green", "0", "1", "1", "1", "se", "16", "18"},
      {"caption_blue", "0", "2", "1", "1", "se", "6", "18"},
      {"bw_red", "0", "0", "1", "1", "sw", "7", "0"},
      {"bw_green", "0", "1", "1", "1", "sw", "17", "0"},
      {"bw_blue", "0", "2", "1", "1", "sw", "7", "0"},
      {"spacer", "3", "0", "1", "1", "", "0", "0"},
      {"convert_button", "4", "0", "1", "1", "nw", "0", "0"},
      {"resolutions", "4", "0", "1", "2", "nw", "12", "55"},
      {"formats", "4", "0", "2", "3", "sw", "140", "75"},
      {"export_button", "4", "0", "2", "1", "sw", "0", "50"},
      {"preview_box", "4", "2", "2", "1", "", "0", "55"},
      {"preview_caption", "5", "2", "1", "1", "e", "10", "20"},
  };
  for (const Cell& c : cells) {
    auto info = grid_info(tk, page.child(c.widget));
    EXPECT_EQ(info["-row"], c.row) << c.widget;
    EXPECT_EQ(info["-column"], c.column) << c.widget;
    EXPECT_EQ(info["-rowspan"], c.rowspan) << c.widget;
    EXPECT_EQ(info["-columnspan"], c.columnspan) << c.widget;
    EXPECT_EQ(testing::sorted(info["-sticky"]), testing::sorted(c.sticky)) << c.widget;
    EXPECT_EQ(info["-padx"], c.padx) << c.widget;
    EXPECT_EQ(info["-pady"], c.pady) << c.widget;
  }
  const int slot_height = tk("winfo", "reqheight", slot("red")).to_int();
  EXPECT_EQ(tk("grid", "rowconfigure", page.path(), 0, "-minsize").to_int(), slot_height + 32);
  EXPECT_EQ(tk("grid", "rowconfigure", page.path(), 3, "-minsize").to_int(), 28);
  EXPECT_EQ(tk("grid", "rowconfigure", page.path(), 4, "-minsize").to_int(), 63 + 20);
  for (const char* text : {"Red channel", "Green channel", "Blue channel"}) {
    bool found = false;
    for (const auto channel : engine::CHANNELS) {
      found |= tk(page.child("caption_" + std::string(channel)), "cget", "-text").str() == text;
    }
    EXPECT_TRUE(found) << text;
  }
  // The switches are drawn by their pictures, with no indicator beside them.
  for (const auto channel : engine::CHANNELS) {
    const std::string sw = page.child("switch_" + std::string(channel));
    EXPECT_GE(tk("winfo", "reqwidth", sw).to_int(), tk("image", "width", icon("Switcher_Example_1")).to_int());
    EXPECT_LE(tk("winfo", "reqwidth", sw).to_int(), tk("image", "width", icon("Switcher_Example_1")).to_int() + 8);
  }
  EXPECT_EQ(tk(page.child("formats"), "cget", "-text").str(), "jpg, png, tga, bmp, tiff");
  EXPECT_EQ(tk(page.child("preview_caption"), "cget", "-text").str(), "Final Preview");
  // The whole page fits the page column.
  EXPECT_LE(tk("winfo", "reqwidth", page.path()).to_int() + 80, 741);
}

struct IntakeCase {
  std::string name;   // file name as dropped
  std::string mode;   // Pillow mode of its content
  std::string format; // Pillow format of its content
  std::string warning_title;  // empty: loads
};

void PrintTo(const IntakeCase& c, std::ostream* out) { *out << c.name << " (" << c.mode << " " << c.format << ")"; }

class IntakeTest : public ConverterTest, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(IntakeTest, AdmitsByEndingAndColourModel) {
  const IntakeCase& c = GetParam();
  const fs::path file = dir / c.name;
  make_image(file, c.mode, 20, 10, c.format);
  EXPECT_EQ(drop("green", file.string()), "copy");
  if (c.warning_title.empty()) {
    ASSERT_NE(page.channel_image("green"), nullptr);
    EXPECT_EQ(page.channel_image("green")->size(), (Size{20, 10}));
    EXPECT_NE(slot_image("green"), icon("ImageInput_Box"));
    EXPECT_EQ(tk("image", "width", slot_image("green")).to_int(), 150);
    EXPECT_EQ(tk("image", "height", slot_image("green")).to_int(), 150);
    EXPECT_TRUE(dialogs().empty());
  } else {
    EXPECT_EQ(page.channel_image("green"), nullptr);
    EXPECT_EQ(slot_image("green"), icon("ImageInput_Box"));
    const auto calls = dialogs();
    ASSERT_EQ(calls.size(), 1u);
    if (c.warning_title == "File type not supported") {
      EXPECT_EQ(calls[0], warning("File type not supported", "This file type is not supported"));
    } else {
      EXPECT_EQ(calls[0], warning("Image loading error",
                                  "This image has an unsupported color format, supported formats are:\n"
                                  "1-Bit, Grayscale, Palletized, CMYK, RGB"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, IntakeTest,
    ::testing::Values(IntakeCase{"photo.png", "RGB", "PNG", ""}, IntakeCase{"photo.PNG", "RGB", "PNG", "File type not supported"},
                      IntakeCase{"scan.tiff", "L", "TIFF", ""}, IntakeCase{"scan.tif", "L", "TIFF", "File type not supported"},
                      IntakeCase{"png inside.jpg", "L", "PNG", ""}, IntakeCase{"a.jpeg", "CMYK", "JPEG", ""},
                      IntakeCase{"a.bmp", "P", "BMP", ""}, IntakeCase{"a.tga", "RGBA", "TGA", ""},
                      IntakeCase{"bits.png", "1", "PNG", ""}, IntakeCase{"alpha.png", "LA", "PNG", ""},
                      IntakeCase{"deep.png", "I;16", "PNG", "Image loading error"},
                      IntakeCase{"wide.tiff", "I", "TIFF", "Image loading error"},
                      IntakeCase{"float.tiff", "F", "TIFF", "Image loading error"}),
    [](const auto& test) {
      std::string name;
      for (char ch : test.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(ConverterTest, DropTextsGiveThePathTheyName) {
  const fs::path spaced = dir / "with space.png", plain = dir / "plain.png", odd = dir / "we{ir}d [x] $y.png";
  for (const fs::path& f : {spaced, plain, odd}) make_image(f, "L", 8, 8);
  // As tkdnd hands them over: Tcl lists of paths.
  drop("red", tk::Obj::list({spaced.string()}).str());  // braced, for the space
  drop("green", plain.string());
  drop("blue", tk::Obj::list({odd.string()}).str());
  for (const auto channel : engine::CHANNELS) EXPECT_NE(page.channel_image(std::string(channel)), nullptr) << channel;
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(ConverterTest, BrokenFilesAreReportedAndLeaveTheSlotAsItWas) {
  make_image(dir / "good.png", "L", 8, 8);
  drop("red", (dir / "good.png").string());
  const std::string before = slot_image("red");
  const Raster* loaded = page.channel_image("red");
  std::string bytes = testing::read_file(dir / "good.png");
  { std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
  { std::ofstream(dir / "empty.png", std::ios::binary); }
  fs::create_directory(dir / "folder.png");
  for (const char* name : {"cut.png", "empty.png", "folder.png", "missing.png"}) {
    ::testing::internal::CaptureStderr();
    drop("red", (dir / name).string());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(name), std::string::npos) << name << ": " << err;
    EXPECT_EQ(slot_image("red"), before) << name;
    EXPECT_EQ(page.channel_image("red"), loaded) << name;
  }
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(ConverterTest, SwitchChangesOnlyEmptySlotsAndClearShowsItsColour) {
  make_image(dir / "a.png", "L", 8, 8);
  drop("red", (dir / "a.png").string());
  const std::string thumbnail = slot_image("red");
  for (const auto channel : {"red", "blue"}) tk(page.child(std::string("switch_") + channel), "invoke");
  EXPECT_EQ(slot_image("red"), thumbnail);
  EXPECT_EQ(slot_image("blue"), icon("ImageInput_Box_White"));
  EXPECT_EQ(slot_image("green"), icon("ImageInput_Box"));
  // The clear button keeps its corner whatever the slot shows.
  const std::string clear = slot("red") + ".clear";
  EXPECT_EQ(tk("winfo", "x", clear).to_int(), 7);
  EXPECT_EQ(tk("winfo", "y", clear).to_int(), 7);
  tk(clear, "invoke");
  EXPECT_EQ(page.channel_image("red"), nullptr);
  EXPECT_EQ(slot_image("red"), icon("ImageInput_Box_White"));
  tk(page.child("switch_blue"), "invoke");
  EXPECT_EQ(slot_image("blue"), icon("ImageInput_Box"));
}

TEST_F(ConverterTest, ConvertWithEmptySlotsMakesA4096Result) {
  tk(page.child("switch_green"), "invoke");
  convert();
  ASSERT_NE(page.result(), nullptr);
  const Raster& r = *page.result();
  EXPECT_EQ(r.size(), (Size{4096, 4096}));
  EXPECT_EQ(r.mode(), Mode::RGB);
  EXPECT_EQ(r.data()[0], 0);
  EXPECT_EQ(r.data()[1], 255);
  EXPECT_EQ(r.data()[2], 0);
  const std::string preview = tk(page.child("preview_box"), "cget", "-image").str();
  EXPECT_EQ(tk("image", "width", preview).to_int(), 150);
  EXPECT_EQ(tk("image", "height", preview).to_int(), 150);
  EXPECT_EQ(tk(preview, "get", 75, 75).str(), "0 255 0");
  EXPECT_EQ(tk(".", "cget", "-cursor").str(), "");
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(ConverterTest, ExportBeforeConvertOpensNothing) {
  export_to((dir / "out.png").string());
  EXPECT_TRUE(dialogs().empty());
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// Reads a written file back with Pillow as raw RGB bytes.
std::string pillow_rgb(const fs::path& file, const fs::path& raw) {
  const auto r = platform::run_process(
      "/usr/bin/python3",
      {"-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(im.mode, im.size[0], im.size[1])\n"
             "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())",
       file.string(), raw.string()},
      platform::Output::Capture);
  return r.status == 0 ? r.out : r.err;
}

TEST_F(ConverterTest, ExportWritesEveryFormat) {
  make_image(dir / "r.png", "L", 64, 32);
  make_image(dir / "b.png", "RGB", 64, 32);
  drop("red", (dir / "r.png").string());
  drop("blue", (dir / "b.png").string());
  tk(page.child("switch_green"), "invoke");
  convert();
  ASSERT_NE(page.result(), nullptr);
  const Raster& result = *page.result();
  ASSERT_EQ(result.size(), (Size{64, 32}));
  for (const std::string ending : {".png", ".bmp", ".tga", ".tiff", ".jpg", ".jpeg"}) {
    const fs::path out = dir / ("out" + ending);
    export_to(out.string());
    ASSERT_TRUE(fs::exists(out)) << ending;
    EXPECT_EQ(pillow_rgb(out, dir / "raw"), "RGB 64 32\n") << ending;
    const std::string raw = testing::read_file(dir / "raw");
    ASSERT_EQ(raw.size(), result.byte_size()) << ending;
    long total = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      total += std::labs(static_cast<long>(static_cast<unsigned char>(raw[i])) - result.data()[i]);
    }
    // Lossless formats exactly; JPEG close on average even for this busy pattern.
    EXPECT_LE(static_cast<double>(total) / static_cast<double>(raw.size()), ending.starts_with(".jp") ? 12.0 : 0.0) << ending;
  }
  const auto calls = dialogs();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--save", "--title", "Export your image"}));
}

TEST_F(ConverterTest, ExportWritesTheLastConvertEvenAfterSlotsChange) {
  make_image(dir / "r.png", "L", 16, 16);
  drop("red", (dir / "r.png").string());
  convert();
  drop("green", (dir / "r.png").string());
  export_to((dir / "out.png").string());
  const Raster written = image::load_image(dir / "out.png");
  ASSERT_EQ(written.size(), (Size{16, 16}));
  for (int i = 0; i < 16 * 16; ++i) ASSERT_EQ(written.data()[i * 3 + 1], 0) << "green must still be empty at " << i;
}

TEST_F(ConverterTest, RefusedOrFailedExportsWriteNothing) {
  convert();
  ASSERT_NE(page.result(), nullptr);
  export_to((dir / "noending").string());
  EXPECT_EQ(dialogs().back(), warning("Couldn't save your image", "Image extension not supported or not specified"));
  EXPECT_FALSE(fs::exists(dir / "noending"));

  ::testing::internal::CaptureStderr();
  export_to((dir / "missing" / "out.png").string());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("out.png"), std::string::npos);
  EXPECT_NE(page.result(), nullptr);
  EXPECT_EQ(tk(".", "cget", "-cursor").str(), "");

  const auto before = dialogs().size();
  answer((dir / "cancelled.png").string(), 1);
  press(page.child("export_button"));
  EXPECT_EQ(dialogs().size(), before + 1);
  EXPECT_FALSE(fs::exists(dir / "cancelled.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "only the zenity log";
}

TEST_F(ConverterTest, SlotPressAsksForAFile) {
  make_image(dir / "a b.tga", "RGB", 4, 4);
  setenv("VARNELLO_ZENITY_REPLY", (dir / "a b.tga").c_str(), 1);
  tk(slot("blue"), "invoke");
  ASSERT_NE(page.channel_image("blue"), nullptr);
  const auto calls = dialogs();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "--file-selection");
  EXPECT_EQ(calls[0][2], "Choose an image");
}

// zenity found when the page was built, gone by the time a dialog is
// wanted: the press fails as a handler does, reported on standard error,
// with the busy flag down and the page unchanged. Gone either from PATH or
// from the disk; the page tries again at the next press.
TEST_F(ConverterTest, VanishedZenityIsAFailedHandler) {
  convert();
  ASSERT_NE(page.result(), nullptr);
  const std::string path = std::getenv("PATH");
  for (const std::string how : {"removed from PATH", "deleted"}) {
    SCOPED_TRACE(how);
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    if (how == "deleted") {
      fs::copy_file(fs::path(VARNELLO_ZENITY_STANDIN) / "zenity", bin / "zenity", fs::copy_options::overwrite_existing);
      setenv("PATH", bin.c_str(), 1);
      // Still there: the dialog runs (and is cancelled).
      answer("", 1);
      const auto before = dialogs().size();
      click(slot("red"));
      ASSERT_EQ(dialogs().size(), before + 1);
      fs::remove(bin / "zenity");
    } else {
      setenv("PATH", bin.c_str(), 1);
    }
    answer((dir / "never.png").string());
    ::testing::internal::CaptureStderr();
    click(slot("red"));
    const std::string slot_err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(page.channel_image("red"), nullptr);
    EXPECT_EQ(slot_image("red"), icon("ImageInput_Box"));

    ::testing::internal::CaptureStderr();
    press(page.child("export_button"));
    const std::string export_err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(page.busy());
    EXPECT_FALSE(fs::exists(dir / "never.png"));
    setenv("PATH", path.c_str(), 1);
    for (const std::string& err : {slot_err, export_err}) {
      EXPECT_NE(err.find("error in event handler"), std::string::npos) << err;
      EXPECT_NE(err.find("zenity is no longer found"), std::string::npos) << err;
    }
  }
  // Back on PATH, the dialogs work again.
  answer((dir / "after.png").string());
  press(page.child("export_button"));
  EXPECT_TRUE(fs::exists(dir / "after.png"));
}

}  // namespace
}  // namespace varnello

namespace varnello {
namespace {

// Without zenity the page uses Tk's dialogs, which keep the event loop
// running: the busy flag is what holds other slots and drops back.
class ToolkitDialogTest : public ::testing::Test {
 protected:
  ToolkitDialogTest() {
    const std::string path = std::getenv("PATH");
    setenv("PATH", dir.path().c_str(), 1);  // no zenity here
    app = std::make_unique<ui::App>(tk);
    setenv("PATH", path.c_str(), 1);
    tk.update();
  }
  // Runs fn from the event loop while a dialog is open.
  void soon(std::function<void()> fn) { tk("after", 300, tk.add_command([fn](tk::Args) { fn(); return tk::Obj(); })); }

  TempDir dir;
  tk::Interp tk{"varnello"};
  std::unique_ptr<ui::App> app;
};

TEST_F(ToolkitDialogTest, WhileTheOpenDialogIsUpOtherIntakeWaits) {
  ui::ConverterWidget& page = app->converter_page();
  make_image(dir / "a.png", "L", 6, 6);
  bool checked = false;
  soon([&] {
    EXPECT_TRUE(page.busy());
    EXPECT_EQ(tk("wm", "title", ".__tk_filedialog").str(), "Choose an image");
    const std::string script = tk("bind", page.channel_button("green").path(), "<<Drop>>").str();
    tk(script.substr(0, script.find(' ')), (dir / "a.png").string());
    tk(page.channel_button("blue").path(), "invoke");  // would open a second dialog
    EXPECT_EQ(page.channel_image("green"), nullptr);
    checked = true;
    tk(".__tk_filedialog.contents.f2.cancel", "invoke");
  });
  tk(page.channel_button("red").path(), "invoke");
  EXPECT_TRUE(checked);
  EXPECT_FALSE(page.busy());
  for (const auto channel : engine::CHANNELS) EXPECT_EQ(page.channel_image(std::string(channel)), nullptr);

  soon([&] {
    tk(".__tk_filedialog.contents.f2.ent", "delete", 0, "end");
    tk(".__tk_filedialog.contents.f2.ent", "insert", 0, (dir / "a.png").string());
    tk(".__tk_filedialog.contents.f2.ok", "invoke");
  });
  tk(page.channel_button("red").path(), "invoke");
  EXPECT_NE(page.channel_image("red"), nullptr);
  EXPECT_FALSE(page.busy());
}

}  // namespace
}  // namespace varnello
