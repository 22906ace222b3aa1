/*
 * Asks the X server directly for the pointer's state and removes button events from Xlib's queue
 * before Tk reads them, both over the main window's display connection.
 */
#include "tk/pointer_input.h"

#include <tk.h>

namespace varnello::tk {
namespace {

Display* display_of(Interp& tk) {
  const Tk_Window main = Tk_MainWindow(tk.raw());
  return main ? Tk_Display(main) : nullptr;
}

}  // namespace

bool pointer_button_down(Interp& tk, unsigned button) {
  Display* display = display_of(tk);
  if (!display || button < 1 || button > 5) return false;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask)) return false;
  // The button masks are consecutive bits: button 3 shifts Button1Mask (256) by 2, giving 1024,
  // Button3Mask.
  return (mask & (Button1Mask << (button - 1))) != 0;
}

void discard_queued_clicks(Interp& tk) {
  Display* display = display_of(tk);
  if (!display) return;
  // The round trip brings in every event the server sent before it.
  XSync(display, False);
  XEvent event;
  // Never blocks: it returns False once no button event is queued, leaving other events for Tk.
  while (XCheckMaskEvent(display, ButtonPressMask | ButtonReleaseMask, &event)) {
  }
}

}  // namespace varnello::tk
