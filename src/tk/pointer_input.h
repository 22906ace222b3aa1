// The mouse as the X server has it, apart from the events Tk has taken.
#pragma once

#include "tk/interp.h"

namespace varnello::tk {

// Whether mouse button `button` (1 to 5) is held down now. False once the
// main window is gone.
bool pointer_button_down(Interp& tk, unsigned button);

// Drops the mouse presses and releases that reached the program while its
// event loop stood still (a child process it waited for, such as a dialog
// program): clicks the user aimed at that dialog, not at our windows.
void discard_queued_clicks(Interp& tk);

}  // namespace varnello::tk
