// Colours of a plain TrueColor display, worked out here instead of asked of
// the X server.
//
// Tk asks the server for every colour it uses, one round trip each, and a
// photo image's first display asks for 256 shades of each primary: a good
// part of the program's start-up when the server is busy. On the default
// colormap of a 24-bit TrueColor visual with 8 bits per primary the answer is
// fixed (each primary's top 8 bits, placed by the visual's masks), so this
// module defines XAllocColor for the process and answers such requests
// itself; it defines XFreeColors too, so that freeing a colour answered here
// is not passed on (the server never allocated it and would refuse). Every
// other request goes to Xlib unchanged.
#pragma once

#include <X11/Xlib.h>

namespace varnello::tk {

// Whether requests are answered here; on unless turned off, and on again
// for every new interpreter.
void answer_true_colors_locally(bool on);

// Xlib's own XAllocColor, always asking the server.
Status server_alloc_color(Display* display, Colormap colormap, XColor* color);

}  // namespace varnello::tk
