// The help page: help text, emblem, credits and link buttons.
#pragma once

#include <string>
#include <string_view>

#include "tk/widget.h"
#include "ui/miscellaneous.h"

namespace varnello::ui {

// The help text. "#" cuts it into segments; a segment opening with "!" is
// shown bold, one opening with "(r)" one pixel smaller.
inline constexpr std::string_view HELP =
    "Thanks for using the Varnello.\n"
    "This program was created for the Brisemark game development community.\n"
    "A big thank you to the Quorval community!\n"
    "\n"
    "#!How to use#\n"
    "You can use this tool to merge your grayscale textures into a single texture.\n"
    "For example, you can create \"ORM\" textures, combining \"Ambient Occlusion\",\n"
    "\"Roughness\" and \"Metalness\" textures into a single ORM / RGB texture.\n"
    "\n"
    "To do this you need one to three grayscale textures. Whether you want to create\n"
    "ORM textures RMO or other textures is up to you. Drag and drop the textures onto\n"
    "the 3 image areas. Next select a resolution and click on \"Convert\".\n"
    "After that you can click on \"Export\" and choose between JPG, PNG, TGA, BMP and\n"
    "TIFF as image file format.\n"
    "\n"
    "\n"
    "All grayscale textures (Rough, Metal, AO, Height etc.) can be combined and merged into one texture.\n"
    "The logic behind this is very simple. The tool uses the RGB channels (color channels of an RGB image).\n"
    "So texture 1 is loaded into the red channel, texture 2 into the green and texture 3 into the blue color "
    "channel.\n"
    "Remember to deactivate \"sRGB\" in the texture options of the Unreal Engine 4/5 so that everything is in sRGB.";

// The credits, in the same markup; the support address is the reduced last line.
extern const std::string CREDITS;

// Appends text, with its markup applied, to the end of the text widget.
// font is "family size [more words]"; anchor is "left", "right" or
// "center". Throws std::invalid_argument, leaving the widget untouched,
// when a "(r)" segment needs a font whose size is not an integer.
void render_text(std::string_view text, const tk::Widget& widget, const std::string& font,
                 const std::string& anchor = "left");

class HelpWidget : public tk::Widget {
 public:
  // The page's pictures from "Resources/Help/", every one it shows checked
  // to be there: loaded on their own, so that start-up can fail on them
  // before the window shows even though the page is built after.
  static IconSet load_icons(tk::Interp& tk);
  HelpWidget(tk::Interp& tk, const std::string& path, IconSet icons);

  const tk::Widget& help_text_widget() const { return help_text_; }
  const tk::Widget& help_icon_widget() const { return help_icon_; }
  const tk::Widget& credit_text_widget() const { return credit_text_; }

 private:
  void build_widgets();

  // Tk's one style database, driven through its command like a widget.
  tk::Widget styles_;
  IconSet icons_;
  tk::Widget help_text_;
  tk::Widget help_icon_;
  tk::Widget credit_text_;
};

}  // namespace varnello::ui
