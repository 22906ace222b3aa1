#include "ui/converter.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "engine/convert.h"
#include "engine/packer.h"
#include "engine/resample.h"
#include "image/codec.h"
#include "image/memory_budget.h"
#include "tk/dnd.h"
#include "ui/busy_cursor.h"
#include "ui/drop_text.h"
#include "ui/style.h"

namespace varnello::ui {
namespace {

using engine::CHANNELS;
using image::has_accepted_ending;

constexpr Size THUMBNAIL{150, 150};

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

ConverterWidget::ConverterWidget(tk::Interp& tk, const std::string& path)
    : tk::Widget(tk, path),
      channel_buttons{tk::Widget(tk, child("red")), tk::Widget(tk, child("green")), tk::Widget(tk, child("blue"))},
      clear_buttons{tk::Widget(tk, child("red.clear")), tk::Widget(tk, child("green.clear")),
                    tk::Widget(tk, child("blue.clear"))},
      switches{tk::Widget(tk, child("switch_red")), tk::Widget(tk, child("switch_green")),
               tk::Widget(tk, child("switch_blue"))},
      preview_box(tk, child("preview_box")) {
  tk("canvas", path);
  open_popup = choose_popup(tk, opened_dialog);
  load_icons();
  image_id = tk(path, "create", "image", 24, 175, "-anchor", "nw", "-image", icons["Background_Lines"]).to_int();
  configure("-width", 526, "-height", 296, "-background", style::BACKGROUND, "-highlightthickness", 0);
  build_widgets();
}

ConverterWidget::~ConverterWidget() = default;

std::size_t ConverterWidget::index_of(const std::string& channel) {
  const auto it = std::find(CHANNELS.begin(), CHANNELS.end(), channel);
  if (it == CHANNELS.end()) throw std::invalid_argument("no channel named \"" + channel + "\"");
  return static_cast<std::size_t>(it - CHANNELS.begin());
}

const Raster* ConverterWidget::channel_image(const std::string& channel) const {
  const auto& slot = channels[index_of(channel)];
  return slot ? &*slot : nullptr;
}

void ConverterWidget::load_icons() { icons = IconSet::load(tk(), "Resources/Converter/"); }

void ConverterWidget::build_widgets() {
  tk::Interp& t = tk();
  using tk::Obj;
  const auto action = [&t](std::function<void()> fn) { return t.add_action(std::move(fn)); };

  t("ttk::style", "map", style::SLOT, "-background", Obj::list({"active", style::BACKGROUND}));
  t("ttk::style", "configure", style::SLOT, "-background", style::BACKGROUND, "-borderwidth", 0, "-highlightthickness", 0);

  for (std::size_t i = 0; i < 3; ++i) {
    const std::string channel(CHANNELS[i]);
    t("ttk::button", channel_buttons[i].path(), "-style", style::SLOT, "-image", icons["ImageInput_Box"], "-command",
      action([this, channel] { get_channel_image(channel); }));
  }

  // The switch is drawn by its two pictures alone: no indicator element.
  t("ttk::style", "configure", style::SWITCH, "-image", icons["Switcher_Example_1"], "-background", style::BACKGROUND);
  t("ttk::style", "map", style::SWITCH, "-image", Obj::list({"selected", icons["Switcher_Example_2"]}),
    "-background", Obj::list({"active", style::BACKGROUND}));
  const Obj label_element = Obj::list({"Checkbutton.label", "-sticky", "nswe"});
  const Obj focus_element = Obj::list({"Checkbutton.focus", "-side", "left", "-sticky", "w", "-children", label_element});
  t("ttk::style", "layout", style::SWITCH,
    Obj::list({"Checkbutton.padding", "-sticky", "nswe", "-children", focus_element}));

  const Options button_canvas = {"-background", style::BACKGROUND, "-borderwidth", 0, "-highlightthickness", 0};
  const auto button_label = [this](const std::string& text, const std::string& icon) {
    return Options{"-font", style::BUTTON_FONT, "-text", text, "-image", icons[icon], "-compound", "left",
                   "-foreground", style::TEXT, "-background", style::BACKGROUND};
  };
  convert_button = std::make_unique<LabeledButton>(t, child("convert_button"), 130, 63, icons["Button_Shape"],
                                                   [this] { merge_images(); }, button_label("  Convert", "Icon_Tick"),
                                                   22, 22, button_canvas);

  const std::vector<std::string> options = engine::build_resolutions();
  selected_resolution = variable_name(path(), "resolution");
  t("set", selected_resolution, options.front());
  resolutions = std::make_unique<IconicOptionMenu>(
      t, child("resolutions"), selected_resolution, options, icons["Icon_Dropdown_Menu"], std::string(style::DARK),
      Options{"-font", style::BODY_FONT, "-foreground", style::CAPTION, "-background", style::DARK, "-activeforeground",
              style::CAPTION, "-activebackground", style::BACKGROUND, "-borderwidth", 0},
      Options{"-font", style::BODY_FONT, "-foreground", style::CAPTION, "-background", style::DARK, "-activeforeground",
              style::CAPTION, "-activebackground", style::DARK, "-relief", "flat", "-highlightthickness", 0});

  export_button = std::make_unique<LabeledButton>(t, child("export_button"), 130, 63, icons["Button_Shape"],
                                                  [this] { export_image(); }, button_label("    Export", "Icon_Export"),
                                                  22, 22, button_canvas);

  t("ttk::label", preview_box.path(), "-style", style::SLOT, "-image", icons["ImageOutput_Box"]);

  t("ttk::style", "configure", style::CAPTION_LABEL, "-font", style::BODY_FONT, "-foreground", style::CAPTION,
    "-background", style::BACKGROUND);

  for (std::size_t i = 0; i < 3; ++i) {
    const std::string channel(CHANNELS[i]);
    t("button", clear_buttons[i].path(), "-image", icons["ImageInput_Box_CloseButton"], "-background", style::DARK,
      "-activebackground", style::DARK, "-borderwidth", 0, "-highlightthickness", 0, "-command",
      action([this, channel] { reset_channel(channel); }));
    t("grid", clear_buttons[i].path(), "-row", 0, "-column", 0, "-sticky", "nw", "-padx", 7, "-pady", 7);
    // The clear button must never resize its slot.
    t("grid", "propagate", channel_buttons[i].path(), 0);
  }

  for (std::size_t i = 0; i < 3; ++i) {
    const std::string channel(CHANNELS[i]);
    channel_states[i] = variable_name(path(), "switch_" + channel);
    t("set", channel_states[i], 0);
    t("ttk::checkbutton", switches[i].path(), "-style", style::SWITCH, "-variable", channel_states[i],
      "-onvalue", 1, "-offvalue", 0, "-command", action([this, channel] { change_channel_color(channel); }));
    t("raise", channel_buttons[i].path(), switches[i].path());
  }

  for (std::size_t i = 0; i < 3; ++i) {
    labels.emplace_back(t, child("caption_" + std::string(CHANNELS[i])));
    t("ttk::label", labels.back().path(), "-style", style::CAPTION_LABEL, "-text", capitalised(CHANNELS[i]) + " channel");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    labels.emplace_back(t, child("bw_" + std::string(CHANNELS[i])));
    t("ttk::label", labels.back().path(), "-style", style::CAPTION_LABEL, "-text", "B/W");
  }
  labels.emplace_back(t, child("formats"));
  t("ttk::label", labels.back().path(), "-style", style::CAPTION_LABEL, "-text", "jpg, png, tga, bmp, tiff");
  labels.emplace_back(t, child("preview_caption"));
  t("ttk::label", labels.back().path(), "-style", style::CAPTION_LABEL, "-text", "Final Preview");

  place_widgets();
}

void ConverterWidget::place_widgets() {
  tk::Interp& t = tk();
  const int narrow[3] = {0, 10, 0};
  for (int i = 0; i < 3; ++i) {
    t("grid", switches[i].path(), "-row", 0, "-column", i, "-sticky", "sw", "-padx", narrow[i], "-pady", 12);
  }
  for (int i = 0; i < 3; ++i) {
    t("grid", labels[i].path(), "-row", 0, "-column", i, "-sticky", "se", "-padx", 6 + narrow[i], "-pady", 18);
  }
  for (int i = 0; i < 3; ++i) {
    t("grid", labels[3 + i].path(), "-row", 0, "-column", i, "-sticky", "sw", "-padx", 7 + narrow[i]);
  }
  t("grid", labels[6].path(), "-row", 4, "-column", 0, "-rowspan", 2, "-columnspan", 3, "-sticky", "sw", "-padx", 140,
    "-pady", 75);
  t("grid", labels[7].path(), "-row", 5, "-column", 2, "-sticky", "e", "-padx", 10, "-pady", 20);
  for (int i = 0; i < 3; ++i) {
    t("grid", channel_buttons[i].path(), "-row", 0, "-column", i, "-sticky", "n", "-padx", narrow[i]);
  }

  t("update", "idletasks");
  t("grid", "rowconfigure", path(), 0, "-minsize", t("winfo", "reqheight", channel_buttons[0].path()).to_int() + 32);
  t("grid", "rowconfigure", path(), 3, "-minsize", 28);
  t("frame", child("spacer"), "-background", style::BACKGROUND);
  t("grid", child("spacer"), "-row", 3, "-column", 0);
  t("grid", convert_button->path(), "-row", 4, "-column", 0, "-sticky", "nw");
  t("grid", resolutions->path(), "-row", 4, "-column", 0, "-columnspan", 2, "-sticky", "nw", "-padx", 12, "-pady", 55);

  t("update", "idletasks");
  t("grid", "rowconfigure", path(), 4, "-minsize", t("winfo", "reqheight", convert_button->path()).to_int() + 20);
  t("grid", export_button->path(), "-row", 4, "-column", 0, "-rowspan", 2, "-sticky", "sw", "-pady", 50);
  t("grid", preview_box.path(), "-row", 4, "-column", 2, "-rowspan", 2, "-pady", 55);
}

void ConverterWidget::register_drop_targets() {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string channel(CHANNELS[i]);
    tk::register_file_drop_target(tk(), channel_buttons[i].path(),
                                  [this, channel](const tk::FileDrop& drop) { take_image(channel, drop.text, &drop); });
  }
}

void ConverterWidget::get_channel_image(const std::string& channel, const std::string& file) {
  take_image(channel, file, nullptr);
}

void ConverterWidget::take_image(const std::string& channel, const std::string& file, const tk::FileDrop* drop) {
  const std::size_t index = index_of(channel);
  if (opened_dialog) return;

  std::string path;
  if (!file.empty()) {
    path = path_from_drop_text(file);
  } else {
    const PopupResult answer = open_popup("open_file", "Choose an image", "");
    if (!answer || answer->empty()) return;
    path = *answer;
  }

  if (!has_accepted_ending(path)) {
    open_popup("warning", "File type not supported", "This file type is not supported");
    return;
  }
  Raster image;
  engine::ThumbnailRows rows(THUMBNAIL);
  try {
    // The file the name stands for: a drop's own bytes where they differ.
    const std::filesystem::path file_path(drop ? drop->bytes_of(path) : path);
    // The slots together must still pack within the memory budget.
    auto held = [&](std::size_t k) { return channels[k] ? &*channels[k] : nullptr; };
    image::check_slot_fits({held(0), held(1), held(2)}, index, file_path);
    image = image::load_image(file_path, &rows);
  } catch (const image::UnsupportedModeError&) {
    open_popup("warning", "Image loading error",
               "This image has an unsupported color format, supported formats are:\n"
               "1-Bit, Grayscale, Palletized, CMYK, RGB");
    return;
  }

  auto thumbnail = thumbnail_of(tk(), image, rows);
  channel_buttons[index].configure("-image", thumbnail->name());
  thumbnails[index] = std::move(thumbnail);
  channels[index] = std::move(image);
}

int ConverterWidget::channel_state(std::size_t index) const { return tk()("set", channel_states[index]).to_int(); }

void ConverterWidget::change_channel_color(const std::string& channel) {
  const std::size_t index = index_of(channel);
  if (channels[index]) return;
  channel_buttons[index].configure("-image", icons[channel_state(index) == 1 ? "ImageInput_Box_White" : "ImageInput_Box"]);
}

void ConverterWidget::reset_channel(const std::string& channel) {
  const std::size_t index = index_of(channel);
  channels[index].reset();
  change_channel_color(channel);
  thumbnails[index].reset();
}

void ConverterWidget::merge_images() {
  BusyCursor busy(tk());
  std::array<const Raster*, 3> sources{};
  std::array<int, 3> states{};
  for (std::size_t i = 0; i < 3; ++i) {
    sources[i] = channels[i] ? &*channels[i] : nullptr;
    states[i] = channel_state(i);
  }
  Raster packed = engine::pack_channels(sources, states, tk()("set", selected_resolution).str());
  auto photo = std::make_unique<tk::Photo>(tk(), engine::make_thumbnail(packed, THUMBNAIL));
  new_image = std::move(packed);
  preview_box.configure("-image", photo->name());
  preview = std::move(photo);
}

void ConverterWidget::export_image() {
  if (opened_dialog || !new_image) return;
  const PopupResult answer = open_popup("save_file", "Export your image", "");
  if (!answer || answer->empty()) return;
  if (!has_accepted_ending(*answer)) {
    open_popup("warning", "Couldn't save your image", "Image extension not supported or not specified");
    return;
  }
  BusyCursor busy(tk());
  image::save_image(*new_image, *answer);
}

}  // namespace varnello::ui
