// The fonts the pages are laid out for, shipped beside the artwork so that
// the pages keep their measure on a system without them.
#pragma once

namespace varnello::ui {

// Makes every font file of "Resources/Fonts/" known to fontconfig for this
// process, once; later calls do nothing. Call it before Tk opens the fonts
// that use them. A font that cannot be added is reported on standard error
// and the system's fonts stand in.
void use_bundled_fonts();

}  // namespace varnello::ui
