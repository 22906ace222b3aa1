// A window manager (openbox) on the test's X server, for the cases that
// behave otherwise under one: its grabs and crossing events, its frames.
#pragma once

#include <sys/types.h>

#include "temp_dir.h"

namespace varnello::testing {

class WindowManager {
 public:
  // Starts openbox on DISPLAY and returns once it manages the screen.
  // Throws std::runtime_error when it does not come up.
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  TempDir home_;  // openbox keeps its files there, not in the user's home
  pid_t pid_ = -1;
};

}  // namespace varnello::testing
