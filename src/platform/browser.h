#pragma once

#include <string>

namespace varnello::platform {

// Asks the desktop's URL opener (xdg-open) to show url in the user's web
// browser. Returns at once; what the opener then does is its own business.
void open_url(const std::string& url);

}  // namespace varnello::platform
