// Tests of the help code under a real X server: the markup renderer on a
// bare text widget, and the help page inside the real main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui_helpers.h"
#include "platform/self_path.h"
#include "running_program.h"
#include "platform/process.h"
#include "ui/app.h"
#include "ui/helpframe.h"
#include "ui/settings.h"

namespace varnello {
namespace {

using testing::TempDir;
using testing::wait_until;

// Checks the help markup renderer and the help page on a live display by comparing what Tk
// reports, such as text, tags, fonts and pixel positions, with expected values. Renderer tests
// make a bare text widget for each case, while page tests build the whole application and open the
// help page in the fixture's constructor, so each starts with that page in front. Clicks and keys
// are real input from xdotool, so their effects arrive through the event loop and are waited for
// before being checked. The last test instead runs the built program twice as a separate process
// and compares screenshots.
std::set<std::string> tag_names(tk::Interp& tk, const std::string& text, const std::string& index = {}) {
  std::set<std::string> names;
  const tk::Obj list = index.empty() ? tk(text, "tag", "names") : tk(text, "tag", "names", index);
  for (const tk::Obj& name : list.elements()) names.insert(name.str());
  return names;
}

// ---------------------------------------------------------------- render_text

struct TagExpectation {
  std::string tag;
  // Line.column pairs with lines counted from 1, columns from 0 and the end exclusive: "2.0 2.7"
  // covers the seven letters of "Heading" on the second line.
  std::string ranges;   // as "tag ranges" lists them
  std::string font;     // the tag's own -font, empty for none
  std::string justify;  // the tag's own -justify
};

struct RenderCase {
  std::string name;
  std::string text;
  std::string font;
  // "left" adds no tag of its own; "right" and "center" show up as a tag of that name on the
  // segments that have no marker.
  std::string anchor;
  std::string before;  // already in the widget
  // The whole content afterwards, including what was there before, without the newline Tk keeps at
  // the end.
  std::string shown;
  // Must be complete: a tag in the widget that is neither listed here nor Tk's own "sel" fails the
  // case.
  std::vector<TagExpectation> tags;
};

class RenderTextTest : public ::testing::Test {
 protected:
  // A fresh text widget for each case.
  tk::Widget fresh_text(const std::string& content = {}) {
    // The cases of one test share an interpreter, so each widget needs a new path: .t0, .t1 and so
    // on. The widget is never put under a geometry manager, since content and tags can be read
    // without showing it.
    const tk::Widget text(tk, ".t" + std::to_string(next_++));
    tk("text", text.path());
    if (!content.empty()) text("insert", "end", content);
    return text;
  }

  tk::Interp tk{"varnello"};
  int next_ = 0;
};

TEST_F(RenderTextTest, SegmentsGetTheirTagsAndLoseTheirMarkup) {
  // A "#" ends one segment and starts the next, and a marker counts only right at a segment's
  // start. "Line#(r)mail@x" splits into "Line" and "(r)mail@x"; the second loses its marker and
  // covers columns 4 to 10. Its size goes from -11 to -10, one pixel smaller because negative Tk
  // sizes are pixels. In the first case "!" and "(r)" stand inside a segment and stay as text.
  const RenderCase cases[] = {
      {"plain text without markers is one untagged segment", "No markup here!\nSecond (r) line", "Calibri -13", "left",
       "", "No markup here!\nSecond (r) line", {}},
      {"script characters are shown as they are", "{a} [exec false] $env(HOME) \\n ; \"q\"", "Calibri -13", "left", "",
       "{a} [exec false] $env(HOME) \\n ; \"q\"", {}},
      {"a bold segment", "Intro\n#!Heading#\nBody", "Calibri -13", "left", "", "Intro\nHeading\nBody",
       {{"bold", "2.0 2.7", "Calibri -13 bold", "left"}}},
      {"a reduced segment from a two-word font", "Line#(r)mail@x", "Calibri -11", "right", "", "Linemail@x",
       {{"right", "1.0 1.4", "", "right"}, {"reduced", "1.4 1.10", "Calibri -10", "right"}}},
      {"a reduced segment drops the words after the size", "#(r)small", "Calibri -11 bold", "left", "", "small",
       {{"reduced", "1.0 1.5", "Calibri -10", "left"}}},
      {"a right-justified text", "one\ntwo", "Calibri -11", "right", "", "one\ntwo",
       {{"right", "1.0 2.3", "", "right"}}},
      {"a centred text with a bold heading", "#!Title#\ntext", "Calibri -13", "center", "", "Title\ntext",
       {{"bold", "1.0 1.5", "Calibri -13 bold", "center"}, {"center", "1.5 2.4", "", "center"}}},
      {"appended after what is there; empty segments add nothing", "a##b#", "Calibri -13", "left", "old ", "old ab",
       {}},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const tk::Widget text = fresh_text(c.before);
    ui::render_text(c.text, text, c.font, c.anchor);
    // "end-1c" leaves out the newline that Tk keeps at the end of a text widget.
    EXPECT_EQ(text("get", "1.0", "end-1c").str(), c.shown);

    // "sel" exists in every text widget, so it is expected even where nothing is tagged.
    std::set<std::string> expected_names{"sel"};
    for (const TagExpectation& tag : c.tags) {
      expected_names.insert(tag.tag);
      EXPECT_EQ(text("tag", "ranges", tag.tag).str(), tag.ranges) << tag.tag;
      EXPECT_EQ(text("tag", "cget", tag.tag, "-font").str(), tag.font) << tag.tag;
      EXPECT_EQ(text("tag", "cget", tag.tag, "-justify").str(), tag.justify) << tag.tag;
    }
    // Comparing whole sets also catches a tag that was created but is not expected, which the loop
    // above would miss.
    EXPECT_EQ(tag_names(tk, text.path()), expected_names);
  }
}

TEST_F(RenderTextTest, AFontWithoutIntegerSizeFailsAndChangesNothing) {
  // In turn: no size, no font at all, a word for a size, a unit after the number, two spaces that
  // leave an empty second word, the largest 32-bit integer, which has no room for the step of one
  // that reducing adds, and a number too large for that type.
  const std::string fonts[] = {"Calibri", "", "Calibri big", "Calibri -11px", "Calibri  -11", "Calibri 2147483647",
                               "Calibri 99999999999"};
  for (const std::string& font : fonts) {
    SCOPED_TRACE("font \"" + font + "\"");
    const tk::Widget text = fresh_text("kept");
    // A plain segment comes before the reduced one, so the unchanged content below shows that the
    // font is checked before anything is inserted, not when the reduced segment is reached.
    EXPECT_THROW(ui::render_text("before#(r)after", text, font, "right"), std::invalid_argument);
    EXPECT_EQ(text("get", "1.0", "end-1c").str(), "kept");
    EXPECT_EQ(tag_names(tk, text.path()), std::set<std::string>{"sel"});
  }
}

// ------------------------------------------------------- the page in the App

class HelpPageTest : public ::testing::Test {
 protected:
  HelpPageTest() : app(tk) {
    // Invoking the button runs its command without needing the pointer; the update then handles
    // pending events, so that the page is laid out before a test measures it.
    tk(menu_button("Help"), "invoke");
    tk.update();
  }

  std::string menu_button(const std::string& label) {
    for (const std::string parent : {".side_menu.upper", ".side_menu.lower"}) {
      for (const tk::Obj& child : tk("winfo", "children", parent).elements()) {
        // Menu labels carry three leading spaces, so "Help" is looked up as "   Help".
        if (tk(child, "cget", "-text").str() == "   " + label) return child.str();
      }
    }
    // ASSERT macros need a void function, so the failure is recorded and an empty path returned.
    ADD_FAILURE() << "no menu button " << label;
    return {};
  }

  // The page's link buttons, left to right.
  std::vector<std::string> link_buttons() {
    std::vector<std::string> buttons;
    for (int column = 0; column < 4; ++column) {
      // The links occupy row 1, columns 0 to 3. A column without exactly one widget adds a failure
      // and is left out, so callers check for four entries before indexing.
      const auto slaves = tk("grid", "slaves", page(), "-row", 1, "-column", column).elements();
      if (slaves.size() != 1) ADD_FAILURE() << "column " << column << " holds " << slaves.size() << " widgets";
      else buttons.push_back(slaves[0].str());
    }
    return buttons;
  }

  const std::string& page() { return app.help_page().path(); }
  const std::string& help_text() { return app.help_page().help_text_widget().path(); }
  const std::string& credit_text() { return app.help_page().credit_text_widget().path(); }

  // The top-level widget under a point of the page column: the visible page frame.
  std::string visible_page() {
    // The page column starts 174 pixels in: 174 plus the 741-pixel page frame gives the 915 pixels
    // captured in the screenshot test. The point therefore lies 300 pixels into the page.
    const std::string w = tk("winfo", "containing", tk("winfo", "rootx", ".").to_int() + 174 + 300,
                             tk("winfo", "rooty", ".").to_int() + 200).str();
    // The search starts at 1 to skip the leading dot, so ".frame0.a.b" becomes ".frame0". A path
    // without a second dot is returned whole.
    return w.substr(0, w.find('.', 1));
  }

  // Pixels; box() fills it relative to the page frame, point_at() with screen coordinates.
  struct Box { int x, y, w, h; };
  // In the coordinates of the page frame ".frame0".
  Box box(const std::string& w) {
    // Root coordinates are subtracted because "winfo x" would be relative to the direct parent,
    // and the widgets compared here do not all share one.
    return {tk("winfo", "rootx", w).to_int() - tk("winfo", "rootx", ".frame0").to_int(),
            tk("winfo", "rooty", w).to_int() - tk("winfo", "rooty", ".frame0").to_int(),
            tk("winfo", "width", w).to_int(), tk("winfo", "height", w).to_int()};
  }

  void xdotool(const std::vector<std::string>& args) {
    const auto result = platform::run_process("xdotool", args, platform::Output::Capture);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(result.status, 0) << result.err;
  }

  // Moves the real pointer to the middle of w.
  void point_at(const std::string& w) {
    const Box b{tk("winfo", "rootx", w).to_int(), tk("winfo", "rooty", w).to_int(), tk("winfo", "width", w).to_int(),
                tk("winfo", "height", w).to_int()};
    xdotool({"mousemove", std::to_string(b.x + b.w / 2), std::to_string(b.y + b.h / 2)});
  }

  // Declared before app, which is built on it: members are constructed in this order and destroyed
  // in reverse, so the interpreter outlives the application.
  tk::Interp tk{"varnello"};
  ui::App app;
  std::vector<std::string> keys;  // keysyms the text widgets saw
};

TEST_F(HelpPageTest, HelpTextIsShownWithoutMarkupAndABoldHeading) {
  EXPECT_EQ(visible_page(), ".frame0");
  std::string expected(ui::HELP);
  const std::string heading = "#!How to use#";
  const auto at = expected.find(heading);
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, heading.size(), "How to use");
  // No "#" may remain, which proves the heading was the only markup and that the expected text is
  // complete.
  ASSERT_EQ(expected.find('#'), std::string::npos);

  const std::string shown = tk(help_text(), "get", "1.0", "end-1c").str();
  EXPECT_EQ(shown, expected);
  EXPECT_NE(shown.find("A big thank you to the Quorval community!\n"), std::string::npos);

  const auto bold = tk(help_text(), "tag", "ranges", "bold").elements();
  ASSERT_EQ(bold.size(), 2u);
  EXPECT_EQ(tk(help_text(), "get", bold[0], bold[1]).str(), "How to use");
  EXPECT_EQ(tk(help_text(), "index", bold[0]).str(), "5.0");
  const std::string bold_font = tk(help_text(), "tag", "cget", "bold", "-font").str();
  EXPECT_EQ(bold_font, "Calibri -13 bold");
  // The name alone proves little, since Tk substitutes fonts it cannot find; "font actual" tells
  // what is really drawn.
  EXPECT_EQ(tk("font", "actual", bold_font, "-weight").str(), "bold");
  EXPECT_EQ(tk("font", "actual", tk(help_text(), "cget", "-font"), "-weight").str(), "normal");
  // Everything else is plain.
  EXPECT_EQ(tag_names(tk, help_text()), (std::set<std::string>{"sel", "bold"}));
}

TEST_F(HelpPageTest, TypingIntoEitherTextChangesNothing) {
  const std::string recorder = tk.add_command([this](tk::Args args) {
    keys.push_back(tk::Obj(args[0]).str());
    return tk::Obj();
  });
  tk("clipboard", "clear");
  // Gives ctrl+v something to paste; with an empty clipboard the text would stay unchanged anyway.
  tk("clipboard", "append", "pasted");
  for (const std::string& text : {help_text(), credit_text()}) {
    SCOPED_TRACE(text);
    keys.clear();
    const std::string before = tk(text, "get", "1.0", "end-1c").str();
    // The leading "+" adds the recorder to the widget's bindings instead of replacing them, so the
    // keys are still handled as they would be for a user.
    tk("bind", text, "<KeyPress>", "+" + recorder + " %K");
    // Tk has the keyboard only while the pointer is inside its window.
    point_at(text);
    // Puts the cursor inside the text, where BackSpace and Delete would have a character to
    // remove.
    tk(text, "mark", "set", "insert", "2.3");
    tk("focus", "-force", text);
    tk.update();
    ASSERT_EQ(tk("focus").str(), text);
    xdotool({"type", "--delay", "5", "abc"});
    // F12 comes last and serves as an end mark: once it is recorded, the keys before it have been
    // delivered too.
    xdotool({"key", "--delay", "5", "BackSpace", "Delete", "Return", "ctrl+v", "ctrl+h", "F12"});
    // The keys did arrive; the text just did not take them.
    ASSERT_TRUE(wait_until(tk, [&] { return std::find(keys.begin(), keys.end(), "F12") != keys.end(); }));
    testing::pump(tk, std::chrono::milliseconds(100));
    EXPECT_NE(std::find(keys.begin(), keys.end(), "a"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "Return"), keys.end());
    EXPECT_EQ(tk(text, "get", "1.0", "end-1c").str(), before);
    EXPECT_EQ(tk(text, "cget", "-state").str(), "disabled");
  }
}

TEST_F(HelpPageTest, CreditsAreRightAlignedWithASmallerMailLine) {
  const std::string text = credit_text();
  EXPECT_EQ(tk(text, "get", "1.0", "end-1c").str(),
            "Powered by\nBrisemark\nVersion 0.1.0\n\n" + std::string(ui::SUPPORT_EMAIL));
  EXPECT_EQ(tk(text, "cget", "-font").str(), "Calibri -11");
  // Each line is one display line: nothing wraps out of the five visible ones.
  EXPECT_EQ(tk(text, "count", "-displaylines", "1.0", "end").to_int(), 5);

  std::vector<int> right_edges;
  for (int line = 1; line <= 5; ++line) {
    SCOPED_TRACE("line " + std::to_string(line));
    const std::string start = std::to_string(line) + ".0";
    std::string justify, font = tk(text, "cget", "-font").str();
    // The font starts as the widget's own and a tag with a font overrides it. The set is in
    // alphabetical order, not Tk's tag priority, so this relies on no two tags at one index
    // setting different fonts.
    for (const std::string& tag : tag_names(tk, text, start)) {
      if (const std::string j = tk(text, "tag", "cget", tag, "-justify").str(); !j.empty()) justify = j;
      if (const std::string f = tk(text, "tag", "cget", tag, "-font").str(); !f.empty()) font = f;
    }
    EXPECT_EQ(justify, "right");
    EXPECT_EQ(font, line == 5 ? "Calibri -10" : "Calibri -11");
    if (line == 4) continue;  // empty
    // "lineend" is the position of the newline, so one character back is the last visible one. The
    // list is x, y, width and height, and x plus width is the right edge. Tk returns an empty list
    // for a character that is not on screen.
    const auto bbox = tk(text, "bbox", start + " lineend -1c").elements();
    ASSERT_EQ(bbox.size(), 4u);
    right_edges.push_back(bbox[0].to_int() + bbox[2].to_int());
  }
  // Drawn right-aligned, too: the lines end at one edge, by the widget's right side.
  const auto [low, high] = std::minmax_element(right_edges.begin(), right_edges.end());
  EXPECT_LE(*high - *low, 1);
  EXPECT_GE(*low, tk("winfo", "width", text).to_int() - 4);
  // The mail line is drawn in the smaller font: its width is that font's.
  const std::string mail(ui::SUPPORT_EMAIL);
  // "dlineinfo" returns x, y, width, height and baseline, so element 2 is the drawn width.
  const int mail_width = tk(text, "dlineinfo", "5.0").elements().at(2).to_int();
  EXPECT_EQ(mail_width, tk("font", "measure", "Calibri -10", mail).to_int());
  EXPECT_LT(mail_width, tk("font", "measure", "Calibri -11", mail).to_int());
}

TEST_F(HelpPageTest, LinkButtonsOpenTheirPages) {
  const std::vector<std::string> buttons = link_buttons();
  ASSERT_EQ(buttons.size(), 4u);
  std::vector<std::string> labels;
  for (const std::string& b : buttons) {
    labels.push_back(tk(b, "cget", "-text").str());
    EXPECT_EQ(tk(b, "cget", "-style").str(), "HButton.TButton");
    // Drawn over the style's picture, so at least as big as it.
    const tk::Obj picture = tk("ttk::style", "lookup", "HButton.TButton", "-image");
    EXPECT_GE(tk("winfo", "width", b).to_int(), tk("image", "width", picture).to_int());
    EXPECT_GE(tk("winfo", "height", b).to_int(), tk("image", "height", picture).to_int());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Website", "Discord", "Support", "Video Tutorial"}));

  TempDir dir;
  // Set before the first click, so that a process started by a button inherits it. The checks
  // below read the calls back from the same file.
  setenv("VARNELLO_RECORD", (dir / "calls").c_str(), 1);
  // Real clicks: the buttons must be where the pointer can reach them.
  for (const std::string& b : buttons) {
    point_at(b);
    xdotool({"click", "1"});
    // b refers into the vector, so the pointer difference is its index and one more is the number
    // of calls due by now. Waiting for each call before the next click keeps the record in button
    // order, which the indexed checks below need.
    const std::size_t pressed = static_cast<std::size_t>(&b - buttons.data()) + 1;
    ASSERT_TRUE(wait_until(tk, [&] { return testing::recorded_calls(dir / "calls").size() == pressed; }))
        << "no opener call for " << tk(b, "cget", "-text").str();
  }
  const auto calls = testing::recorded_calls(dir / "calls");
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(calls[0][0], ui::LINKS().at("website"));
  EXPECT_EQ(calls[1][0], ui::DISCORD_INVITE);
  EXPECT_EQ(calls[2][0], std::string(ui::MAKER_SITE) + "/en/contact-infos/");
  EXPECT_EQ(calls[3][0], ui::LINKS().at("donate"));
  EXPECT_EQ(visible_page(), ".frame0");
}

TEST_F(HelpPageTest, PartsSitWhereTheLayoutPutsThem) {
  const Box page_box = box(page()), text = box(help_text()), icon = box(app.help_page().help_icon_widget().path()),
            credits = box(credit_text());
  std::vector<Box> buttons;
  for (const std::string& b : link_buttons()) buttons.push_back(box(b));
  ASSERT_EQ(buttons.size(), 4u);
  const auto describe = [](const char* name, const Box& b) {
    return std::string(name) + " " + std::to_string(b.w) + "x" + std::to_string(b.h) + "+" + std::to_string(b.x) + "+" +
           std::to_string(b.y) + "\n";
  };
  // Goes into the trace, so a single failed expectation prints the whole layout as width x height
  // + x + y.
  std::string all = describe("page", page_box) + describe("text", text) + describe("emblem", icon) +
                    describe("credits", credits);
  for (const Box& b : buttons) all += describe("button", b);
  SCOPED_TRACE(all);

  // The page in its frame at the padding the main window gives it.
  EXPECT_EQ(page_box.x, 40);
  EXPECT_EQ(page_box.y, 52);
  // The text at the top left, the emblem over its top-right corner, 15 pixels in.
  EXPECT_EQ(text.x, page_box.x);
  EXPECT_EQ(text.y, page_box.y);
  EXPECT_EQ(icon.y, text.y);
  EXPECT_EQ(icon.x + icon.w, text.x + text.w - 15);
  // Exactly the emblem's own size: no border ring around it.
  const int emblem = tk("image", "width", tk(app.help_page().help_icon_widget().path(), "cget", "-image")).to_int();
  EXPECT_EQ(icon.w, emblem);
  // The buttons in a row under the text, left to right, the credits at the row's right end.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_GE(buttons[i].y, text.y + text.h);
    // Centre lines are compared, not top edges, so buttons of different heights still count as one
    // row.
    EXPECT_EQ(buttons[i].y + buttons[i].h / 2, buttons[0].y + buttons[0].h / 2);
    if (i > 0) {
      EXPECT_GE(buttons[i].x, buttons[i - 1].x + buttons[i - 1].w);
    }
  }
  EXPECT_GE(credits.x, buttons[3].x + buttons[3].w);
  EXPECT_GE(credits.y, text.y + text.h);
  EXPECT_EQ(credits.x + credits.w, text.x + text.w);
  // All of it inside the 741 by 512 page frame.
  EXPECT_LE(page_box.x + page_box.w, 741);
  EXPECT_LE(page_box.y + page_box.h, 512);
}

}  // namespace
}  // namespace varnello


namespace varnello {
namespace {

// The program ships the font its pages are laid out for: with the system's
// Carlito hidden from fontconfig both pages are drawn pixel for pixel as
// with it.
TEST(BundledFont, PagesLookTheSameWithoutTheSystemsCarlito) {
  TempDir dir;
  const std::string hidden = (dir / "hide-carlito.conf").string();
  // Loads the system's configuration first and then rejects the font files by path, so all other
  // fonts stay available.
  testing::write_file(hidden,
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      "<fontconfig><include>/etc/fonts/fonts.conf</include><selectfont><rejectfont>"
                      "<glob>/usr/share/fonts/truetype/crosextra/*</glob></rejectfont></selectfont></fontconfig>\n");
  // The configuration does hide it from a Tk that has no font of its own.
  const auto plain = platform::run_process(
      "sh", {"-c", "echo 'puts [font actual {Calibri -13} -family]; exit' | FONTCONFIG_FILE=\"$1\" wish", "sh", hidden},
      platform::Output::Capture);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Without this check the comparison could pass merely because the configuration had no effect
  // and both runs used the system's font.
  ASSERT_EQ(plain.out.find("Carlito"), std::string::npos) << plain.out;

  // One complete session: start the program, capture the first page, click through to the help
  // page, capture that and stop. The name prefixes the output files, so the two runs do not
  // overwrite each other.
  const auto run = [&](const std::string& name, const std::vector<std::string>& env) {
    testing::RunningProgram program({(platform::executable_dir() / "varnello").string()},
                                    {.out = dir / (name + ".out"), .err = dir / (name + ".err"), .env = env});
    const auto sh = [](const std::string& script) {
      return platform::run_process("sh", {"-c", script}, platform::Output::Capture).status;
    };
    // "--sync" waits until a matching window is visible; the timeout turns a program that never
    // shows one into a failed status after 20 seconds.
    EXPECT_EQ(sh("timeout 20 xdotool search --sync --onlyvisible --name '^Varnello$' >/dev/null"), 0);
    // A visible window need not be fully drawn yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The crop is cut from the whole screen at its top-left corner, so the window has to sit there
    // with nothing over it.
    const std::string at = " -crop 915x512+0+0 " + (dir / name).string();
    EXPECT_EQ(sh("import -window root" + at + "_converter.png"), 0);
    EXPECT_EQ(sh("xdotool mousemove 60 70 click 1"), 0);  // "Help"
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(sh("import -window root" + at + "_help.png"), 0);
    // Moves below the 512-pixel-high captured area, so the pointer does not rest on the next run's
    // window and change its look.
    EXPECT_EQ(sh("xdotool mousemove 600 600"), 0);
    program.signal(SIGTERM);
    // The program must be gone before the next run, which finds its window by the same title.
    program.wait();
  };
  run("system", {});
  run("hidden", {"FONTCONFIG_FILE=" + hidden});
  for (const std::string page : {"converter", "help"}) {
    const auto same = platform::run_process(
        "compare", {"-metric", "AE", (dir / ("system_" + page + ".png")).string(),
                    (dir / ("hidden_" + page + ".png")).string(), "null:"},
        platform::Output::Capture);
    // "compare" exits with 0 only when no pixel differs, and it writes the count of differing
    // pixels to standard error, hence the wording of the message.
    EXPECT_EQ(same.status, 0) << page << ": " << same.err << " pixels differ";
  }
}

}  // namespace
}  // namespace varnello
