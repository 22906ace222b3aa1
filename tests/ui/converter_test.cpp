// The converter page in the real main window under a real X server, with a
// zenity stand-in answering its dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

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

// Where the page's widgets end up, in the page's own coordinates.
struct Box {
  int x, y, w, h;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.w << "x" << b.h << "+" << b.x << "+" << b.y;
}

const char* const PAGE_WIDGETS[] = {
    "red",         "green",         "blue",           "switch_red",     "switch_green", "switch_blue",
    "caption_red", "caption_green", "caption_blue",   "bw_red",         "bw_green",     "bw_blue",
    "formats",     "convert_button", "resolutions",   "export_button",  "preview_box",  "preview_caption",
    "red.clear",   "green.clear",   "blue.clear"};

class LayoutTest : public ConverterTest {
 protected:
  Box box(const std::string& name) {
    const std::string w = page.child(name);
    return {tk("winfo", "rootx", w).to_int() - tk("winfo", "rootx", page.path()).to_int(),
            tk("winfo", "rooty", w).to_int() - tk("winfo", "rooty", page.path()).to_int(), tk("winfo", "width", w).to_int(),
            tk("winfo", "height", w).to_int()};
  }
  // Every widget's box, and the page's own, once Tk has laid them out.
  std::map<std::string, Box> layout() {
    tk.update();
    std::map<std::string, Box> all;
    for (const char* name : PAGE_WIDGETS) all[name] = box(name);
    all["page"] = {tk("winfo", "rootx", page.path()).to_int() - tk("winfo", "rootx", ".").to_int(),
                   tk("winfo", "rooty", page.path()).to_int() - tk("winfo", "rooty", ".").to_int(),
                   tk("winfo", "width", page.path()).to_int(), tk("winfo", "height", page.path()).to_int()};
    return all;
  }
  static std::string describe(const std::map<std::string, Box>& all) {
    std::ostringstream out;
    for (const auto& [name, b] : all) out << name << " " << b << "\n";
    return out.str();
  }
  // The differences between two layouts, one line per widget that moved.
  static std::string moves(const std::map<std::string, Box>& before, const std::map<std::string, Box>& after) {
    std::ostringstream out;
    for (const auto& [name, b] : before) {
      if (after.at(name) != b) out << name << ": " << b << " -> " << after.at(name) << "\n";
    }
    return out.str();
  }
};

TEST_F(LayoutTest, WidgetsSitWhereTheLayoutPutsThem) {
  const auto at = layout();
  SCOPED_TRACE(describe(at));
  const auto b = [&](const std::string& name) { return at.at(name); };

  // The page in its frame at the padding the main window gives it, whole.
  EXPECT_EQ(b("page").x, 174 + 40);
  EXPECT_EQ(b("page").y, 23);
  EXPECT_LE(b("page").right() + 40, 915);
  EXPECT_LE(b("page").bottom(), 512);

  // Three equal slots in a row along the top, the middle one 10 pixels off each.
  const Box red = b("red"), green = b("green"), blue = b("blue");
  EXPECT_EQ(red.x, 0);
  for (const Box& slot : {red, green, blue}) {
    EXPECT_EQ(slot.y, 0);
    EXPECT_EQ(slot.w, red.w);
    EXPECT_EQ(slot.h, red.h);
  }
  EXPECT_EQ(green.x, red.right() + 10);
  EXPECT_EQ(blue.x, green.right() + 10);
  // The band under the slots is 32 pixels high: the switch 12 above its
  // bottom at the slot's left, "B/W" at its bottom 7 pixels in, the
  // channel's name 18 above its bottom, 6 pixels in from the slot's right.
  const int band_bottom = red.h + 32;
  for (const std::string channel : {"red", "green", "blue"}) {
    SCOPED_TRACE(channel);
    const Box slot = b(channel), sw = b("switch_" + channel), bw = b("bw_" + channel), caption = b("caption_" + channel);
    EXPECT_EQ(sw.x, slot.x);
    EXPECT_EQ(sw.bottom(), band_bottom - 12);
    EXPECT_EQ(bw.x, slot.x + 7);
    EXPECT_EQ(bw.bottom(), band_bottom);
    EXPECT_EQ(caption.right(), slot.right() - 6);
    EXPECT_EQ(caption.bottom(), band_bottom - 18);
    // The clear button in the slot's top-left corner.
    EXPECT_EQ(b(channel + ".clear").x, slot.x + 7);
    EXPECT_EQ(b(channel + ".clear").y, slot.y + 7);
  }
  // Under the band and a 28-pixel gap: "Convert", the menu over its lower
  // edge 12 pixels in, "Export" further down with the endings to its right.
  const Box convert = b("convert_button"), menu = b("resolutions"), exporter = b("export_button");
  EXPECT_EQ(convert, (Box{0, band_bottom + 28, 130, 63}));
  EXPECT_EQ(menu.x, 12);
  EXPECT_EQ(menu.y, convert.y + 55);
  EXPECT_EQ(exporter.x, 0);
  EXPECT_EQ(exporter.w, 130);
  EXPECT_EQ(exporter.h, 63);
  EXPECT_GE(exporter.y, menu.bottom());
  EXPECT_EQ(b("formats").x, 140);
  EXPECT_EQ(b("formats").bottom(), exporter.bottom() - 25);
  // The preview as big as a slot, under the blue one, level with the menu,
  // and its caption under it at the right.
  const Box preview = b("preview_box"), caption = b("preview_caption");
  EXPECT_EQ(preview, (Box{blue.x, menu.y, blue.w, blue.h}));
  EXPECT_EQ(caption.right(), preview.right() - 10);
  EXPECT_GT(caption.bottom(), preview.bottom());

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
}

// Loading slots, switching an empty slot to white, converting, clearing:
// no widget moves or changes size on the way.
TEST_F(LayoutTest, NothingMovesWhenContentArrives) {
  const auto start = layout();
  SCOPED_TRACE(describe(start));
  const fs::path wide = dir / "wide.png", tall = dir / "tall.png";
  make_image(wide, "L", 300, 40);
  make_image(tall, "RGB", 20, 500);
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"red loaded", [&] { drop_file("red", wide); }},
      {"green loaded", [&] { drop_file("green", tall); }},
      {"blue switched to white", [&] { tk(page.child("switch_blue"), "invoke"); }},
      {"converted", [&] { convert(); }},
      {"blue loaded", [&] { drop_file("blue", wide); }},
      {"converted again", [&] { convert(); }},
      {"red cleared", [&] { tk(slot("red") + ".clear", "invoke"); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    const std::string moved = moves(start, layout());
    EXPECT_TRUE(moved.empty()) << "after " << name << ":\n" << moved;
  }
  ASSERT_NE(page.result(), nullptr);
  ASSERT_NE(page.channel_image("blue"), nullptr);
}

// Where one widget lies over another, the covered part of the lower one's
// picture is plain page colour: nothing drawn is hidden. Checked at rest and
// with "Convert" pressed, which nudges its picture.
TEST_F(LayoutTest, NothingDrawnIsCovered) {
  struct Picture { std::string widget, photo; int x, y; };  // photo's top-left in the widget
  const auto pictures = [&] {
    std::vector<Picture> all;
    const auto centred = [&](const std::string& widget, const std::string& photo) {
      const std::string w = page.child(widget);
      all.push_back({widget, photo, (tk("winfo", "width", w).to_int() - tk("image", "width", photo).to_int()) / 2,
                     (tk("winfo", "height", w).to_int() - tk("image", "height", photo).to_int()) / 2});
    };
    for (const auto c : engine::CHANNELS) {
      const std::string channel(c);
      centred(channel, slot_image(channel));
      for (const char* look : {"Switcher_Example_1", "Switcher_Example_2"}) centred("switch_" + channel, icon(look));
    }
    centred("preview_box", tk(page.child("preview_box"), "cget", "-image").str());
    for (const char* button : {"convert_button", "export_button"}) {
      const std::string w = page.child(button);
      const tk::Obj item = tk(w, "find", "all").elements().at(0);
      const std::string photo = tk(w, "itemcget", item, "-image").str();
      const auto centre = tk(w, "coords", item).elements();
      all.push_back({button, photo,
                     static_cast<int>(centre.at(0).to_double() - tk("image", "width", photo).to_double() / 2),
                     static_cast<int>(centre.at(1).to_double() - tk("image", "height", photo).to_double() / 2)});
    }
    return all;
  };
  const auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    tk.update();
    const auto stacking = tk("winfo", "children", page.path()).elements();  // lowest first
    const auto above = [&](const std::string& widget) {
      std::vector<std::string> over;
      bool seen = false;
      for (const tk::Obj& w : stacking) {
        if (seen && tk("winfo", "ismapped", w).to_bool()) over.push_back(w.str().substr(page.path().size() + 1));
        seen |= w.str() == page.child(widget);
      }
      return over;
    };
    int overlaps = 0;
    for (const Picture& p : pictures()) {
      const Box lower = box(p.widget);
      const int pw = tk("image", "width", p.photo).to_int(), ph = tk("image", "height", p.photo).to_int();
      for (const std::string& upper_name : above(p.widget)) {
        const Box upper = box(upper_name);
        // The covered rectangle, in the picture's own pixels.
        const int x0 = std::max(upper.x - lower.x - p.x, 0), x1 = std::min(upper.right() - lower.x - p.x, pw);
        const int y0 = std::max(upper.y - lower.y - p.y, 0), y1 = std::min(upper.bottom() - lower.y - p.y, ph);
        if (x0 >= x1 || y0 >= y1) continue;
        ++overlaps;
        int drawn = 0;
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) drawn += tk(p.photo, "get", x, y).str() != "34 39 43";
        }
        EXPECT_EQ(drawn, 0) << upper_name << " " << upper << " covers " << drawn << " drawn pixels of " << p.widget << " "
                            << lower << " (picture rows " << y0 << "-" << y1 - 1 << ", columns " << x0 << "-" << x1 - 1
                            << ")";
      }
    }
    // The menu lies over "Convert" and the captions over the switches.
    EXPECT_GE(overlaps, 4);
  };
  check("at rest");
  const std::string convert_button = page.child("convert_button");
  tk("event", "generate", convert_button, "<ButtonPress-1>", "-x", 10, "-y", 10);
  check("Convert pressed");
  tk("event", "generate", convert_button, "<ButtonRelease-1>", "-x", 10, "-y", 10);
  testing::pump(tk, std::chrono::milliseconds(200));
}

// The resolution menu's popup, opened and closed with real clicks on the page.
class DropdownTest : public ConverterTest {
 protected:
  void click_at(int x, int y) {
    const auto r = platform::run_process("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                                         platform::Output::Capture);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // A point of a widget of the page, from its top-left corner.
  std::pair<int, int> point(const std::string& widget, int dx, int dy) {
    return {tk("winfo", "rootx", page.child(widget)).to_int() + dx, tk("winfo", "rooty", page.child(widget)).to_int() + dy};
  }
  bool popup_shown() {
    for (const tk::Obj& w : tk("winfo", "children", tk("winfo", "parent", page.child("resolutions"))).elements()) {
      if (tk("winfo", "class", w).str() == "Toplevel" && tk("winfo", "ismapped", w).to_bool()) return true;
    }
    return false;
  }
};

// A click anywhere outside the open popup closes it and changes nothing:
// not the resolution, and the button under the click does not run.
TEST_F(DropdownTest, ClickOutsideClosesItAndChangesNothing) {
  const std::string chosen = tk(page.child("resolutions"), "cget", "-text").str();
  struct Case { std::string name, widget; int dx, dy; };
  const Case cases[] = {
      // Not under the popup, which hangs over the lower left of the page.
      {"bare page", "formats", 100, -40},
      {"Convert", "convert_button", 100, 20},
      {"Export", "export_button", 5, 30},
      {"preview", "preview_box", 80, 80},
      {"the menu button", "resolutions", 30, 10},
      {"a slot", "red", 80, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [mx, my] = point("resolutions", 30, 10);
    click_at(mx, my);
    ASSERT_TRUE(testing::wait_until(tk, [&] { return popup_shown(); }));
    const auto [x, y] = point(c.widget, c.dx, c.dy);
    click_at(x, y);
    ASSERT_TRUE(testing::wait_until(tk, [&] { return !popup_shown(); }));
    testing::pump(tk, std::chrono::milliseconds(250));
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(tk(page.child("resolutions"), "cget", "-text").str(), chosen);
    EXPECT_EQ(page.result(), nullptr);
    EXPECT_TRUE(dialogs().empty());
  }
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
  testing::write_file(dir / "cut.png", bytes.substr(0, bytes.size() / 2));
  testing::write_file(dir / "empty.png", "");
  fs::create_directory(dir / "folder.png");
  std::size_t shown = 0;
  for (const char* name : {"cut.png", "empty.png", "folder.png", "missing.png"}) {
    ::testing::internal::CaptureStderr();
    drop("red", (dir / name).string());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(name), std::string::npos) << name << ": " << err;
    EXPECT_EQ(slot_image("red"), before) << name;
    EXPECT_EQ(page.channel_image("red"), loaded) << name;
    // On screen too, naming the file and the reason standard error gives.
    const auto calls = dialogs();
    ASSERT_EQ(calls.size(), ++shown) << name;
    const std::string reason = err.substr(err.find(": ", err.find("handler")) + 2, err.find('\n') - err.find(": ", err.find("handler")) - 2);
    EXPECT_EQ(calls.back(), warning("Image loading error", "The image \"" + (dir / name).string() +
                                                                 "\" could not be loaded:\n" + reason))
        << name;
  }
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
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("out.png"), std::string::npos);
  const auto shown = dialogs().back();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[2], "Couldn't save your image");
  const std::string text = "The image could not be saved as \"" + (dir / "missing" / "out.png").string() + "\":\n";
  EXPECT_TRUE(shown[4].starts_with(text)) << shown[4];
  EXPECT_NE(err.find(shown[4].substr(text.size())), std::string::npos) << "the reason differs: " << err;
  EXPECT_NE(page.result(), nullptr);
  EXPECT_EQ(tk(".", "cget", "-cursor").str(), "");

  const auto before = dialogs().size();
  answer((dir / "cancelled.png").string(), 1);
  press(page.child("export_button"));
  EXPECT_EQ(dialogs().size(), before + 1);
  EXPECT_FALSE(fs::exists(dir / "cancelled.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0) << "nothing written";
}

TEST_F(ConverterTest, SlotPressAsksForAFile) {
  make_image(dir / "a b.tga", "RGB", 4, 4);
  answer((dir / "a b.tga").string());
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
      fs::copy_file(testing::ZenityStandin::program(), bin / "zenity", fs::copy_options::overwrite_existing);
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
    // zenity cannot tell it: Tk's own message box does. Each box is read
    // and closed once, however late the event loop comes to it.
    std::vector<std::pair<std::string, std::string>> boxes;
    const auto closing = [&] {
      testing::when_shown(tk, ".__tk__messagebox", [&] {
        boxes.emplace_back(tk("wm", "title", ".__tk__messagebox").str(),
                           tk(".__tk__messagebox.msg", "cget", "-text").str());
        tk(".__tk__messagebox.ok", "invoke");
      });
    };
    const auto calls_before = zenity_standin.calls().size();
    closing();
    ::testing::internal::CaptureStderr();
    click(slot("red"));
    ASSERT_TRUE(testing::wait_until(tk, [&] { return boxes.size() == 1 && !page.busy(); }));
    const std::string slot_err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(page.channel_image("red"), nullptr);
    EXPECT_EQ(slot_image("red"), icon("ImageInput_Box"));

    closing();
    ::testing::internal::CaptureStderr();
    press(page.child("export_button"));
    ASSERT_TRUE(testing::wait_until(tk, [&] { return boxes.size() == 2 && !page.busy(); }));
    const std::string export_err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(page.busy());
    EXPECT_FALSE(fs::exists(dir / "never.png"));
    setenv("PATH", path.c_str(), 1);
    for (const std::string& err : {slot_err, export_err}) {
      EXPECT_NE(err.find("error in event handler"), std::string::npos) << err;
      EXPECT_NE(err.find("zenity is no longer found"), std::string::npos) << err;
    }
    const std::string reason = "cannot show the dialog: zenity is no longer found on PATH";
    using Shown = std::pair<std::string, std::string>;
    EXPECT_EQ(boxes[0], Shown("Image loading error", "No image could be chosen:\n" + reason));
    EXPECT_EQ(boxes[1], Shown("Couldn't save your image", "No file could be chosen to export to:\n" + reason));
    EXPECT_EQ(zenity_standin.calls().size(), calls_before) << "no zenity ran";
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

namespace varnello {
namespace {

class GestureTest : public testing::PageTest {};

// One gesture, one dialog: the second press of a double-click on Export
// opens nothing, and a chooser answer that is no UTF-8 text is told on
// screen with the page as it was.
TEST_F(GestureTest, DoubleClickOnExportOpensOneChooser) {
  convert();
  answer("", 1);
  double_press(page.child("export_button"));
  EXPECT_EQ(dialogs().size(), 1u);
}

TEST_F(GestureTest, ChooserAnswerThatIsNoTextIsShown) {
  answer("/tmp/caf\xe9.png");
  ::testing::internal::CaptureStderr();
  click(slot("green"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not valid UTF-8"), std::string::npos) << err;
  EXPECT_EQ(page.channel_image("green"), nullptr);
  const auto calls = dialogs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"--warning", "--title", "Image loading error", "--text",
                                                "No image could be chosen:\nzenity answered with text that is not "
                                                "valid UTF-8"}));
}

}  // namespace
}  // namespace varnello
