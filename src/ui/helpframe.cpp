/*
 * Builds the help page: a read-only help text with an emblem over its corner, and below it a row
 * of link buttons and the credits. Both texts go through render_text, which splits them at '#' and
 * turns each segment's leading mark into a Tk text tag. The icons are loaded apart from the page
 * by load_icons and then handed to the constructor, which creates the frame before filling it.
 */
#include "ui/helpframe.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/browser.h"
#include "ui/settings.h"
#include "ui/style.h"

namespace varnello::ui {

// The "#(r)" starts a segment in the reduced font, so the address appears one size smaller than
// the lines before it.
const std::string CREDITS = "Powered by\nBrisemark\nVersion " + std::string(VERSION) + "\n\n#(r)" + std::string(SUPPORT_EMAIL);

namespace {

// The buttons, left to right, with the link each opens.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> LINK_BUTTONS = {{
    {"website", "Website"},
    {"discord", "Discord"},
    {"support", "Support"},
    {"video", "Video Tutorial"},
}};

// Keeps empty parts: "a##b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result is never empty. The parts are views and must not outlive the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// "Calibri -11 bold" gives "Calibri -10": the size is in pixels, negative,
// so one more is one pixel smaller. Later words are dropped.
std::string reduced_font(const std::string& font) {
  const std::vector<std::string_view> words = split(font, ' ');
  const auto fail = [&font]() -> std::string {
    throw std::invalid_argument("font \"" + font + "\" has no integer size as its second word");
  };
  // The size must be the second word exactly. Two spaces after the family name make that word
  // empty, which fails below.
  if (words.size() < 2) return fail();
  const std::string_view size_text = words[1];
  int size = 0;
  const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  // The whole word has to be a number, so "11px" is refused rather than read as 11.
  if (error != std::errc() || end != size_text.data() + size_text.size() || size_text.empty()) return fail();
  // Adding one to the largest int would overflow.
  if (size == std::numeric_limits<int>::max()) return fail();
  return std::string(words[0]) + " " + std::to_string(size + 1);
}

constexpr std::string_view BOLD_MARK = "!";
constexpr std::string_view REDUCED_MARK = "(r)";

}  // namespace

// "Hi #!Big#(r)small" gives "Hi " plain, "Big" bold and "small" reduced. A style lasts until the
// next '#', which is itself never shown. The first segment is checked for marks too, so a text
// opening with "!" starts bold.
void render_text(std::string_view text, const tk::Widget& widget, const std::string& font, const std::string& anchor) {
  const std::vector<std::string_view> segments = split(text, '#');
  // Worked out before anything is inserted, so a bad font changes nothing.
  std::optional<std::string> reduced;
  for (std::string_view segment : segments) {
    if (!segment.starts_with(BOLD_MARK) && segment.starts_with(REDUCED_MARK)) {
      reduced = reduced_font(font);
      break;
    }
  }
  for (std::string_view segment : segments) {
    if (segment.starts_with(BOLD_MARK)) {
      // A tag belongs to the whole widget: configuring it again with another font also changes
      // text already inserted under it.
      widget("tag", "configure", "bold", "-font", font + " bold", "-justify", anchor);
      widget("insert", "end", segment.substr(BOLD_MARK.size()), "bold");
    } else if (segment.starts_with(REDUCED_MARK)) {
      // The reduced font is set here, since the loop above stops only at a segment that takes this
      // branch.
      widget("tag", "configure", "reduced", "-font", *reduced, "-justify", anchor);
      widget("insert", "end", segment.substr(REDUCED_MARK.size()), "reduced");
    } else if (anchor != "left") {
      // Left is a Tk text's default justification, so only other anchors need a tag, named after
      // the anchor itself.
      widget("tag", "configure", anchor, "-justify", anchor);
      widget("insert", "end", segment, anchor);
    } else {
      widget("insert", "end", segment);
    }
  }
}

HelpWidget::HelpWidget(tk::Interp& tk, const std::string& path, IconSet icons)
    : tk::Widget(tk, path),
      styles_(tk, "ttk::style"),
      icons_(std::move(icons)),
      help_text_(tk, child("help_text")),
      help_icon_(tk, child("help_icon")),
      credit_text_(tk, child("credit_text")) {
  tk("frame", path, "-background", style::BACKGROUND);
  build_widgets();
}

IconSet HelpWidget::load_icons(tk::Interp& tk) {
  IconSet set = IconSet::load(tk, "Resources/Help/");
  // Every icon build_widgets asks for; a missing one throws here.
  for (const char* name : {"Upper_Right_Icon", "Button_Help"}) set[name];
  return set;
}

void HelpWidget::build_widgets() {
  tk::Interp& t = tk();
  t("text", help_text_.path());
  render_text(HELP, help_text_, std::string(style::BODY_FONT));
  // Disabled only now: a disabled text ignores inserts, and it keeps the
  // user from typing into it.
  help_text_.configure("-width", 90, "-height", 26, "-font", style::BODY_FONT, "-foreground", style::TEXT,
                       "-background", style::BACKGROUND, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0,
                       "-state", "disabled");

  // No border: the label's black background would show as a ring around the emblem.
  t("ttk::label", help_icon_.path(), "-image", icons_["Upper_Right_Icon"], "-background", style::EMBLEM, "-borderwidth",
    0);

  t("text", credit_text_.path());
  // With "right" as the anchor, plain segments are tagged as well, so every credit line aligns
  // right.
  render_text(CREDITS, credit_text_, std::string(style::CREDITS_FONT), "right");
  credit_text_.configure("-font", style::CREDITS_FONT, "-background", style::BACKGROUND, "-foreground", style::CREDITS,
                         "-width", 22, "-height", 5, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0,
                         "-state", "disabled");

  // styles_ has "ttk::style" as its path, so calling it runs that command. Mapping the active
  // state to the page's background keeps a button from changing colour under the pointer.
  styles_("map", style::LINK_BUTTON, "-background", tk::Obj::list({"active", style::BACKGROUND}));
  styles_("configure", style::LINK_BUTTON, "-font", style::BUTTON_FONT, "-foreground", style::TEXT, "-background",
          style::BACKGROUND, "-highlightcolor", style::FOCUS_RING, "-borderwidth", 0, "-image", icons_["Button_Help"],
          "-compound", "center");

  int column = 0;
  for (const auto& [key, label] : LINK_BUTTONS) {
    const std::string button = child("button_" + std::string(key));
    // The link is looked up while the page is built, so a key without one fails here and not at a
    // click.
    const std::string open = t.add_action([url = LINKS().at(std::string(key))] { platform::open_url(url); });
    t("ttk::button", button, "-style", style::LINK_BUTTON, "-text", label, "-command", open);
    // The four buttons take columns 0 to 3, leaving column 4 for the credits; hence the help
    // text's span of 5.
    t("grid", button, "-row", 1, "-column", column++);
  }

  t("grid", help_text_.path(), "-row", 0, "-column", 0, "-columnspan", 5, "-sticky", "nsew");
  // Spans the text's columns too, so "ne" is the text's top-right corner.
  t("grid", help_icon_.path(), "-row", 0, "-column", 0, "-columnspan", 5, "-sticky", "ne", "-padx", 15);
  t("grid", credit_text_.path(), "-row", 1, "-column", 4, "-sticky", "e");
}

}  // namespace varnello::ui
