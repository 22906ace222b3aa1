#include "platform/browser.h"

#include <cstdio>

#include "platform/process.h"

namespace varnello::platform {

void open_url(const std::string& url) {
  // "--" is not understood by xdg-open; our URLs are constants that start
  // with a scheme, so they can never read as an option.
  if (!spawn_detached("xdg-open", {url})) std::fprintf(stderr, "varnello: could not start xdg-open for %s\n", url.c_str());
}

}  // namespace varnello::platform
