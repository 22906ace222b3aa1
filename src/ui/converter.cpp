/*
 * Runs the page on which three channel slots are filled with images, packed into one picture and
 * exported. A click on a slot, a dropped file and a call by channel name all meet in take_image,
 * which puts the decoded image and its thumbnail in the slot. merge_images reads the slots, their
 * switches and the chosen resolution and leaves the outcome in result_, which export_image writes
 * to a file. Dialogs go through ask, and neither take_image nor export_image starts anything while
 * dialog_open_ is set. Drop targets are not set up by the constructor but by a separate call to
 * register_drop_targets.
 */
#include "ui/converter.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/convert.h"
#include "engine/packer.h"
#include "engine/resample.h"
#include "image/codec.h"
#include "pack/memory_plan.h"
#include "pack/page_job.h"
#include "pack/runner.h"
#include "rules/slot_rules.h"
#include "tk/dnd.h"
#include "tk/drop_text.h"
#include "tk/pointer_input.h"
#include "tk/report.h"
#include "ui/busy_cursor.h"
#include "ui/style.h"

namespace varnello::ui {
namespace {

// Shared by the slots' thumbnails and the final preview.
constexpr Size THUMBNAIL{150, 150};

// Changes the first byte only: "red" gives "Red", and an empty word stays empty. The cast to
// unsigned char is needed because toupper is undefined for negative char values.
std::string capitalised(std::string_view word) {
  std::string s(word);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Variables of different pages must not collide in the one interpreter.
std::string variable_name(const std::string& page, const std::string& what) { return "::varnello::var(" + page + "," + what + ")"; }

// `rows` watched the decode; it makes the thumbnail without reading the image again.
std::unique_ptr<tk::Photo> thumbnail_of(tk::Interp& tk, const Raster& image, const engine::ThumbnailRows& rows) {
  return std::make_unique<tk::Photo>(tk, engine::to_display(rows.finish(image)));
}

}  // namespace

// The paths are built from name, so name must be declared ahead of the widgets: members are
// initialised in order of declaration, whatever the order here. For a channel named "red" the
// clear button's path ends in "red.clear", which makes it a child of the slot's button.
ConverterWidget::Slot::Slot(tk::Interp& tk, const ConverterWidget& page, Channel channel_)
    : channel(channel_),
      name(engine::CHANNELS[static_cast<std::size_t>(channel_)]),
      button(tk, page.child(name)),
      clear(tk, page.child(name + ".clear")),
      toggle(tk, page.child("switch_" + name)),
      caption(tk, page.child("caption_" + name)),
      toggle_caption(tk, page.child("bw_" + name)),
      white_variable(variable_name(page.path(), "switch_" + name)) {}

// The slots receive *this while the page is still being built. That works because they use only
// its path and child(), which belong to the Widget base, complete by then.
ConverterWidget::ConverterWidget(tk::Interp& tk, const std::string& path)
    : tk::Widget(tk, path),
      slots_{Slot(tk, *this, Channel::Red), Slot(tk, *this, Channel::Green), Slot(tk, *this, Channel::Blue)},
      selected_resolution_(variable_name(path, "resolution")),
      preview_box_(tk, child("preview_box")),
      formats_caption_(tk, child("formats")),
      preview_caption_(tk, child("preview_caption")) {
  // The canvas carries the page's own path, so it must exist before any child widget is created.
  // The icons must be loaded before build_widgets, which looks pictures up by name throughout.
  tk("canvas", path);
  open_popup_ = choose_popup(tk, dialog_open_);
  icons_ = IconSet::load(tk, "Resources/Converter/");
  tk(path, "create", "image", 24, 175, "-anchor", "nw", "-image", icons_["Background_Lines"]);
  configure("-width", 526, "-height", 296, "-background", style::BACKGROUND, "-highlightthickness", 0);
  build_widgets();
}

ConverterWidget::~ConverterWidget() = default;

// The match is exact, so a name in another case throws as well.
ConverterWidget::Channel ConverterWidget::channel_named(const std::string& name) {
  for (Channel channel : ALL_CHANNELS) {
    if (engine::CHANNELS[static_cast<std::size_t>(channel)] == name) return channel;
  }
  throw std::invalid_argument("no channel named \"" + name + "\"");
}

// Null for an empty slot and also for one whose input is not held as a Raster. The pointer leads
// into the slot, so it must not be kept past the next change of that slot's image.
const Raster* ConverterWidget::channel_image(const std::string& channel) const {
  const Slot& s = slot(channel);
  return s.image ? std::get_if<Raster>(&*s.image) : nullptr;
}

void ConverterWidget::build_widgets() {
  tk::Interp& t = tk();
  using tk::Obj;
  const auto action = [&t](std::function<void()> fn) { return t.add_action(std::move(fn)); };

  t("ttk::style", "map", style::SLOT, "-background", Obj::list({"active", style::BACKGROUND}));
  t("ttk::style", "configure", style::SLOT, "-background", style::BACKGROUND, "-borderwidth", 0, "-highlightthickness",
    0);

  for (Slot& s : slots_) {
    t("ttk::button", s.button.path(), "-style", style::SLOT, "-image", icons_["ImageInput_Box"], "-command",
      action([this, channel = s.channel] {
        // The button's command runs on release, after the press binding below has set the flag.
        // Reading it also clears it, so one second press swallows one command. The empty file name
        // makes take_image open the chooser.
        if (!std::exchange(second_press_, false)) take_image(channel, {}, nullptr);
      }));
    // Timed here rather than bound to <Double-ButtonPress-1>: the focus the
    // first press moves (and a window manager's crossing events) come in
    // between, and Tk then sees two single presses.
    press_guards_.emplace_back(
        t, tk::Binding::Params{.target = s.button.path(), .event = "<ButtonPress-1>", .substitutions = {"%t"}},
        [this, channel = s.channel](tk::Args args) {
          // Tk fills %t with the event's time as a decimal string.
          note_slot_press(channel, std::stoul(tk::Obj(args[0]).str()));
          return tk::Obj();
        });
  }

  // The switch is drawn by its two pictures alone: no indicator element.
  t("ttk::style", "configure", style::SWITCH, "-image", icons_["Switcher_Example_1"], "-background", style::BACKGROUND);
  t("ttk::style", "map", style::SWITCH, "-image", Obj::list({"selected", icons_["Switcher_Example_2"]}),
    "-background", Obj::list({"active", style::BACKGROUND}));
  // Built from the inside out: the label goes into the focus element, which goes into the padding
  // element of the layout below.
  const Obj label_element = Obj::list({"Checkbutton.label", "-sticky", "nswe"});
  const Obj focus_element = Obj::list({"Checkbutton.focus", "-side", "left", "-sticky", "w", "-children", label_element});
  t("ttk::style", "layout", style::SWITCH,
    Obj::list({"Checkbutton.padding", "-sticky", "nswe", "-children", focus_element}));

  const Options button_canvas = {"-background", style::BACKGROUND, "-borderwidth", 0, "-highlightthickness", 0};
  const auto button_label = [this](const std::string& text, const std::string& icon) {
    return Options{"-font", style::BUTTON_FONT, "-text", text, "-image", icons_[icon], "-compound", "left",
                   "-foreground", style::TEXT, "-background", style::BACKGROUND};
  };
  convert_button_ = std::make_unique<LabeledButton>(
      t, child("convert_button"),
      LabeledButton::Params{.width = 130, .height = 63, .image = icons_["Button_Shape"], .command = [this] { merge_images(); },
                            .label_style = button_label("  Convert", "Icon_Tick"), .label_x = 22, .label_y = 22,
                            .canvas_options = button_canvas});

  const std::vector<std::string> options = engine::build_resolutions();
  // Set before the menu exists, so that a merge finds a resolution even if the user never picks
  // one. The list must not be empty, as front() would then be undefined.
  t("set", selected_resolution_, options.front());
  resolutions_ = std::make_unique<IconicOptionMenu>(
      t, child("resolutions"),
      IconicOptionMenu::Params{
          .variable = selected_resolution_,
          .options = options,
          .image = icons_["Icon_Dropdown_Menu"],
          .color = std::string(style::DARK),
          .dropmenu_style = {"-font", style::BODY_FONT, "-foreground", style::CAPTION, "-background", style::DARK,
                             "-activeforeground", style::CAPTION, "-activebackground", style::BACKGROUND,
                             "-borderwidth", 0},
          .button_options = {"-font", style::BODY_FONT, "-foreground", style::CAPTION, "-background", style::DARK,
                             "-activeforeground", style::CAPTION, "-activebackground", style::DARK, "-relief", "flat",
                             "-highlightthickness", 0}});

  export_button_ = std::make_unique<LabeledButton>(
      t, child("export_button"),
      LabeledButton::Params{.width = 130, .height = 63, .image = icons_["Button_Shape"], .command = [this] { export_image(); },
                            .label_style = button_label("    Export", "Icon_Export"), .label_x = 22, .label_y = 22,
                            .canvas_options = button_canvas, .double_click_acts = false});

  t("ttk::label", preview_box_.path(), "-style", style::SLOT, "-image", icons_["ImageOutput_Box"]);

  t("ttk::style", "configure", style::CAPTION_LABEL, "-font", style::BODY_FONT, "-foreground", style::CAPTION,
    "-background", style::BACKGROUND);

  for (Slot& s : slots_) {
    t("button", s.clear.path(), "-image", icons_["ImageInput_Box_CloseButton"], "-background", style::DARK,
      "-activebackground", style::DARK, "-borderwidth", 0, "-highlightthickness", 0, "-command",
      action([this, channel = s.channel] { reset_channel(channel); }));
    // Gridded inside the slot's button, its parent by path, 7 pixels from the top left corner.
    t("grid", s.clear.path(), "-row", 0, "-column", 0, "-sticky", "nw", "-padx", 7, "-pady", 7);
    // The slot, a ttk button, turns "pressed" when the pointer comes back
    // into it with the button held, as crossing events of a window
    // manager's grab make it do during a click on the cross; the release
    // then goes to the cross, and nothing would undo it.
    press_guards_.emplace_back(t, tk::Binding::Params{.target = s.clear.path(), .event = "<ButtonRelease-1>"},
                               [&s](tk::Args) {
                                 s.button("state", "!pressed");
                                 return tk::Obj();
                               });
    // The clear button must never resize its slot.
    t("grid", "propagate", s.button.path(), 0);
  }

  for (Slot& s : slots_) {
    // A ttk checkbutton whose variable is unset shows a third, undecided state, and is_white needs
    // a number to read.
    t("set", s.white_variable, 0);
    t("ttk::checkbutton", s.toggle.path(), "-style", style::SWITCH, "-variable", s.white_variable, "-onvalue", 1,
      "-offvalue", 0, "-command", action([this, channel = s.channel] { change_channel_color(channel); }));
    // Slot and switch share a grid cell; the switch, created later, would otherwise lie over the
    // slot wherever the two overlap.
    t("raise", s.button.path(), s.toggle.path());
  }

  const auto caption = [&t](const tk::Widget& label, const std::string& text) {
    t("ttk::label", label.path(), "-style", style::CAPTION_LABEL, "-text", text);
  };
  for (const Slot& s : slots_) caption(s.caption, capitalised(s.name) + " channel");
  for (const Slot& s : slots_) caption(s.toggle_caption, "B/W");
  caption(formats_caption_, "jpg, png, tga, bmp, tiff");
  caption(preview_caption_, "Final Preview");

  place_widgets();
}

// Lays the page out on the canvas: row 0 has one column per channel, and rows 4 and 5 take the
// buttons, the menu and the preview. Several widgets share a cell and are kept apart by -sticky
// and padding alone, so changing one padding can make neighbours overlap.
void ConverterWidget::place_widgets() {
  tk::Interp& t = tk();
  // The middle slot keeps 10 pixels from its neighbours.
  const auto narrow = [](const Slot& s) { return s.channel == Channel::Green ? 10 : 0; };
  // The enum's value is the column, so reordering Channel would reorder the slots on screen.
  const auto column = [](const Slot& s) { return static_cast<int>(s.channel); };
  for (const Slot& s : slots_) {
    t("grid", s.toggle.path(), "-row", 0, "-column", column(s), "-sticky", "sw", "-padx", narrow(s), "-pady", 12);
  }
  for (const Slot& s : slots_) {
    // The green caption gets 6 + 10 = 16 pixels, the other two 6.
    t("grid", s.caption.path(), "-row", 0, "-column", column(s), "-sticky", "se", "-padx", 6 + narrow(s), "-pady", 18);
  }
  for (const Slot& s : slots_) {
    t("grid", s.toggle_caption.path(), "-row", 0, "-column", column(s), "-sticky", "sw", "-padx", 7 + narrow(s));
  }
  t("grid", formats_caption_.path(), "-row", 4, "-column", 0, "-rowspan", 2, "-columnspan", 3, "-sticky", "sw", "-padx",
    140, "-pady", 75);
  t("grid", preview_caption_.path(), "-row", 5, "-column", 2, "-sticky", "e", "-padx", 10, "-pady", 20);
  for (const Slot& s : slots_) {
    t("grid", s.button.path(), "-row", 0, "-column", column(s), "-sticky", "n", "-padx", narrow(s));
  }

  // Requested sizes are worked out when Tk is idle, so pending work must be done before reqheight
  // is read.
  t("update", "idletasks");
  // The slot sticks to the top of the row, and the extra 32 pixels leave a strip below it for the
  // switch and captions: a slot asking for 150 pixels makes the row at least 182 high.
  t("grid", "rowconfigure", path(), 0, "-minsize", t("winfo", "reqheight", slots_[0].button.path()).to_int() + 32);
  t("grid", "rowconfigure", path(), 3, "-minsize", 28);
  t("frame", child("spacer"), "-background", style::BACKGROUND);
  t("grid", child("spacer"), "-row", 3, "-column", 0);
  t("grid", convert_button_->path(), "-row", 4, "-column", 0, "-sticky", "nw");
  // Shares its cell with the convert button: the top padding starts the menu 55 pixels below the
  // cell's upper edge, where the button starts.
  t("grid", resolutions_->path(), "-row", 4, "-column", 0, "-columnspan", 2, "-sticky", "nw", "-padx", 12, "-pady", 55);

  t("update", "idletasks");
  t("grid", "rowconfigure", path(), 4, "-minsize", t("winfo", "reqheight", convert_button_->path()).to_int() + 20);
  t("grid", export_button_->path(), "-row", 4, "-column", 0, "-rowspan", 2, "-sticky", "sw", "-pady", 50);
  t("grid", preview_box_.path(), "-row", 4, "-column", 2, "-rowspan", 2, "-pady", 55);
}

// To be called once, as a second call would register and keep another set. The drop is handed on
// along with its text because take_image asks it for the file name's own bytes; the pointer is
// used only during that call.
void ConverterWidget::register_drop_targets() {
  for (const Slot& s : slots_) {
    drop_targets_.push_back(
        tk::register_file_drop_target(tk(), s.button.path(), [this, channel = s.channel](const tk::FileDrop& drop) {
          take_image(channel, drop.text, &drop);
        }));
  }
}

// Throws for an unknown channel. The file is read as drop text is, and an empty one opens the
// chooser.
void ConverterWidget::get_channel_image(const std::string& channel, const std::string& file) {
  take_image(channel_named(channel), file, nullptr);
}

// The second press of a double-click opens no second chooser: one
// gesture, one dialog.
void ConverterWidget::note_slot_press(Channel channel, unsigned long time_ms) {
  constexpr std::uint32_t DOUBLE_CLICK_MS = 500;
  // X server time counts milliseconds in 32 bits and wraps.
  const auto since = static_cast<std::uint32_t>(time_ms - last_slot_press_.time_ms);
  // A gap of exactly 500 ms counts as a new click. Each press is measured from the one before, so
  // a quick third press is a second press too.
  second_press_ = last_slot_press_.seen && last_slot_press_.channel == channel && since < DOUBLE_CLICK_MS;
  last_slot_press_ = {.seen = true, .channel = channel, .time_ms = time_ms};
}

PopupResult ConverterWidget::ask(PopupMode mode, const std::string& title, const std::string& text) {
  // The destructor runs whether the dialog returns or throws, so the page is settled on both ways
  // out.
  struct Settle {
    ConverterWidget& page;
    ~Settle() { page.settle_after_dialog(); }
  } settle{*this};
  return open_popup_(popup_mode_name(mode), title, text);
}

// A toolkit dialog's grab takes the release of a press that came just
// before it: no slot or button may be left pressed by it.
void ConverterWidget::settle_after_dialog() {
  // Called from a destructor, where an escaping exception would end the process.
  try {
    // With the button still held, the pressed look is genuine and its release is yet to come.
    if (!tk().has_main_window() || tk::pointer_button_down(tk(), 1)) return;
    for (const Slot& s : slots_) s.button("state", "!pressed");
    convert_button_->settle();
    export_button_->settle();
  } catch (const std::exception& e) {
    tk::report_failure(tk::IN_EVENT_HANDLER, e.what());
  }
}

void ConverterWidget::warn(const rules::Warning& warning) {
  ask(PopupMode::Warning, std::string(warning.title), std::string(warning.text));
}

void ConverterWidget::warn_of_failure(std::string_view title, const std::string& text, const std::exception& failure) {
  // Reported before the dialog is tried, so the reason is on record even if the dialog fails in
  // turn.
  tk::report_failure(tk::IN_EVENT_HANDLER, failure.what());
  warn({title, text + ":\n" + failure.what()});
}

// An empty file means asking the user; drop is null unless the file was dropped. The slot is
// touched only after the image has loaded, so a cancelled, refused or failed attempt leaves its
// former image and thumbnail in place.
void ConverterWidget::take_image(Channel channel, const std::string& file, const tk::FileDrop* drop) {
  if (dialog_open_) return;

  std::string path;
  if (!file.empty()) {
    path = tk::path_from_drop_text(file);
  } else {
    PopupResult answer;
    try {
      answer = ask(PopupMode::OpenFile, "Choose an image");
    } catch (const std::exception& e) {
      return warn_of_failure(rules::LOADING_TITLE, "No image could be chosen", e);
    }
    // No answer and an empty path are treated alike: nothing was chosen.
    if (!answer || answer->empty()) return;
    path = *answer;
  }

  if (const auto refusal = rules::source_refusal(path)) return warn(*refusal);
  Raster image;
  engine::ThumbnailRows rows(THUMBNAIL);
  try {
    // The file the name stands for: a drop's own bytes where they differ.
    const std::filesystem::path file_path(drop ? drop->bytes_of(path) : path);
    // The slots together must still pack within the memory budget.
    const auto held = [this](Channel c) { return channel_image(std::string(engine::CHANNELS[static_cast<std::size_t>(c)])); };
    // Comes before the decode; if it throws, the handlers below warn and the slot stays as it was.
    // Empty slots are passed as null.
    pack::check_slot_fits({held(Channel::Red), held(Channel::Green), held(Channel::Blue)},
                           static_cast<std::size_t>(channel), file_path);
    image = image::load_image(file_path, &rows);
  } catch (const image::UnsupportedModeError& e) {
    return warn(rules::loading_warning(e));
  } catch (const std::exception& e) {
    return warn_of_failure(rules::LOADING_TITLE, "The image \"" + path + "\" could not be loaded", e);
  }

  Slot& s = slot(channel);
  // Made while image still holds its pixels, which the last line moves into the slot. The button
  // is given the new picture before the old photo is let go, so it does not name one already
  // dropped.
  auto thumbnail = thumbnail_of(tk(), image, rows);
  s.button.configure("-image", thumbnail->name());
  s.thumbnail = std::move(thumbnail);
  s.image = std::move(image);
}

bool ConverterWidget::is_white(const Slot& s) const { return tk()("set", s.white_variable).to_int() == 1; }

void ConverterWidget::change_channel_color(Channel channel) {
  const Slot& s = slot(channel);
  // A filled slot keeps showing its thumbnail. The switch still counts, since merge_images reads
  // it for every slot.
  if (s.image) return;
  s.button.configure("-image", icons_[is_white(s) ? "ImageInput_Box_White" : "ImageInput_Box"]);
}

void ConverterWidget::reset_channel(Channel channel) {
  Slot& s = slot(channel);
  // The order matters: change_channel_color does nothing while an image is held, and the thumbnail
  // may go only once the button shows an empty box instead.
  s.image.reset();
  change_channel_color(channel);
  s.thumbnail.reset();
}

// Packs the slots as they stand now. An empty slot is passed as null together with its switch, and
// the pointers lead into the slots, so nothing is copied here.
void ConverterWidget::merge_images() {
  BusyCursor busy(tk());
  std::array<const engine::Input*, 3> sources{};
  std::array<bool, 3> switches{};
  for (const Slot& s : slots_) {
    const auto i = static_cast<std::size_t>(s.channel);
    sources[i] = s.image ? &*s.image : nullptr;
    switches[i] = is_white(s);
  }
  Raster packed = pack::pack_page(sources, switches, engine::parse_resolution(tk()("set", selected_resolution_).str()));
  // The preview is made from packed before that is moved into result_. If packing or the preview
  // throws, the former result and its preview both remain.
  auto photo = std::make_unique<tk::Photo>(tk(), engine::make_thumbnail(packed, THUMBNAIL));
  result_ = std::move(packed);
  preview_box_.configure("-image", photo->name());
  preview_ = std::move(photo);
}

void ConverterWidget::export_image() {
  // Exports the last merge: images or switches changed since then are not in it until the next
  // one.
  if (dialog_open_ || !result_) return;
  PopupResult answer;
  try {
    answer = ask(PopupMode::SaveFile, "Export your image");
  } catch (const std::exception& e) {
    return warn_of_failure(rules::SAVING_TITLE, "No file could be chosen to export to", e);
  }
  if (!answer || answer->empty()) return;
  if (const auto refusal = rules::export_refusal(*answer)) return warn(*refusal);
  try {
    // Made after the dialog has closed and inside the try block, so the old cursor is back before
    // the handler opens its warning.
    BusyCursor busy(tk());
    pack::save_map(engine::RasterRows(*result_), *answer);
  } catch (const std::exception& e) {
    warn_of_failure(rules::SAVING_TITLE, "The image could not be saved as \"" + *answer + "\"", e);
  }
}

}  // namespace varnello::ui
