// Warning, open-file and save-file dialogs, through zenity when it is
// installed and through Tk's own dialogs otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tk/interp.h"

namespace varnello::ui {

// What a popup shows, and the name the Popup below takes for it.
enum class PopupMode { Warning, OpenFile, SaveFile };
constexpr const char* popup_mode_name(PopupMode mode) {
  switch (mode) {
    case PopupMode::Warning: return "warning";
    case PopupMode::OpenFile: return "open_file";
    case PopupMode::SaveFile: return "save_file";
  }
  return "";
}

// The chosen path, or nullopt (none) when nothing was chosen; a chooser may
// also answer an empty text. "warning" always answers nullopt.
using PopupResult = std::optional<std::string>;
// open_popup(mode, title, text): mode is "warning", "open_file" or
// "save_file"; any other mode throws std::invalid_argument("Invalid mode value").
using Popup = std::function<PopupResult(const std::string& mode, const std::string& title, const std::string& text)>;

// Both variants hold busy true while their dialog is open and false again
// when they return, also when they throw. A toolkit dialog whose main window
// was closed under it answers none.
PopupResult zenity_popup(bool& busy, const std::string& mode, const std::string& title, const std::string& text);
PopupResult toolkit_popup(tk::Interp& tk, bool& busy, const std::string& mode, const std::string& title,
                          const std::string& text);

// Answers zenity_popup if zenity is on PATH, toolkit_popup if it is not.
// "zenity --version" runs once (its text goes to our standard output), and
// has ended before the first zenity dialog opens. Clicks that came while a
// zenity dialog was open are dropped when it closes. A warning finds zenity
// gone since the probe: Tk's message box shows it instead; a chooser then
// fails. busy must outlive the answer.
Popup choose_popup(tk::Interp& tk, bool& busy);

}  // namespace varnello::ui
