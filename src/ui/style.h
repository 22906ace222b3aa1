// The program's looks, set here once: its colours, fonts and ttk style names.
#pragma once

#include <string_view>

namespace varnello::ui::style {

// Colours.
inline constexpr std::string_view BACKGROUND = "#22272b";  // the window and its pages
inline constexpr std::string_view DARK = "#101315";        // the side menu, the size menu, the slots' clear buttons
inline constexpr std::string_view TEXT = "#ffffff";
inline constexpr std::string_view CAPTION = "#c3c3c3";     // the converter's captions and size menu
inline constexpr std::string_view CREDITS = "#7f7f7f";
inline constexpr std::string_view EMBLEM = "black";        // behind the help page's emblem
inline constexpr std::string_view FOCUS_RING = "black";    // the help page's link buttons

// Fonts: Tk font descriptions, the size in pixels (negative).
inline constexpr std::string_view MENU_FONT = "Calibri -20";
inline constexpr std::string_view BODY_FONT = "Calibri -13";
inline constexpr std::string_view BUTTON_FONT = "Calibri -13 bold";
inline constexpr std::string_view CREDITS_FONT = "Calibri -11";

// ttk style names. "A.B.TButton" inherits from "B.TButton".
inline constexpr std::string_view SIDE_BUTTON = "Side.TFrame.TButton";  // the side menu and its buttons
inline constexpr std::string_view STACKED_FRAME = "Stacked.TFrame";     // the frames the pages lie in
inline constexpr std::string_view SLOT = "CButton.TButton";             // the slots and the preview box
inline constexpr std::string_view SWITCH = "Switch.TCheckbutton";
inline constexpr std::string_view CAPTION_LABEL = "CLabel.TLabel";
inline constexpr std::string_view LINK_BUTTON = "HButton.TButton";  // the help page's links

}  // namespace varnello::ui::style
