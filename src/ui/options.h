// Named Tk options as a flat list, and commands called with them.
#pragma once

#include <vector>

#include "tk/interp.h"

namespace varnello::ui {

// {"-font", "Calibri -13", "-background", "#101315"}.
using Options = std::vector<tk::Obj>;

// Runs the command given by words with options appended.
tk::Obj call_with(tk::Interp& tk, std::vector<tk::Obj> words, const Options& options);

}  // namespace varnello::ui
