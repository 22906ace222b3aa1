/*
 * Adds each .ttf file of the fonts folder to fontconfig's application font set, reporting a
 * refused file and going on with the next.
 */
#include "ui/bundled_fonts.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <system_error>

#include "tk/report.h"
#include "ui/resources.h"

namespace varnello::ui {

void use_bundled_fonts() {
  static const bool done = [] {
    std::error_code error;
    const std::filesystem::path folder = get_path("Resources/Fonts");
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".ttf") continue;
      const auto* file = reinterpret_cast<const FcChar8*>(entry.path().c_str());
      // Added to the application's own set, which the system's
      // configuration cannot hide.
      if (!FcConfigAppFontAddFile(nullptr, file)) tk::report_failure("cannot use the font", entry.path().string());
    }
    // A folder that cannot be opened yields an end iterator: the loop above is skipped and error
    // holds the reason.
    if (error) tk::report_failure("cannot read the fonts", folder.string() + ": " + error.message());
    return true;
  }();
  (void)done;
}

}  // namespace varnello::ui
