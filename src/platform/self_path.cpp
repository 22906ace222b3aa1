/*
 * Reads the /proc/self/exe link once and keeps its folder for later calls.
 */
#include "platform/self_path.h"

namespace varnello::platform {

std::filesystem::path executable_dir() {
  static const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return dir;
}

}  // namespace varnello::platform
