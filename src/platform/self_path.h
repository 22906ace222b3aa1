#pragma once

#include <filesystem>

namespace varnello::platform {

// The folder of the running executable, with symbolic links resolved, so
// it does not depend on the working directory or on how we were started.
std::filesystem::path executable_dir();

}  // namespace varnello::platform
