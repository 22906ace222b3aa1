// Varnello: packs up to three grayscale textures into the channels of one image.
#include <exception>

#include "image/temporary_files.h"
#include "tk/interp.h"
#include "tk/report.h"
#include "ui/app.h"
#include "ui/bundled_fonts.h"

int main() {
  varnello::image::remove_temporaries_on_signals();
  try {
    varnello::ui::use_bundled_fonts();
    varnello::tk::Interp tk("varnello");
    varnello::ui::App app(tk);
    tk.main_loop();
    if (app.start_failed()) return 1;
  } catch (const std::exception& e) {
    varnello::tk::report_failure({}, e.what());
    return 1;
  }
  return 0;
}
