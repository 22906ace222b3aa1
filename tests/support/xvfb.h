// A private virtual X server for one test process.
#pragma once

#include <sys/types.h>

#include <string>

namespace varnello::testing {

class Xvfb {
 public:
  // Starts Xvfb on a free display chosen by the server itself and sets
  // DISPLAY. Throws std::runtime_error when it does not come up.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace varnello::testing
