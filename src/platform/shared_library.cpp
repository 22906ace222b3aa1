/*
 * Opens shared libraries at run time and looks up their symbols, turning failures into a
 * std::runtime_error that names the library.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace varnello::platform {

void* open_library(const char* soname) {
  // RTLD_LOCAL: its symbols stay its own; nothing else is resolved to them.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears its message when read, so it is read once and kept.
    const char* why = ::dlerror();
    throw std::runtime_error(std::string(soname) + " cannot be loaded: " + (why ? why : "unknown reason"));
  }
  return library;
}

void* open_module(const char* file_name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string why;
  if (n <= 0) why = "the running executable cannot be found";
  if (n > 0) {
    // readlink writes no terminating zero, so the length comes from n.
    const std::string exe(self, static_cast<std::size_t>(n));
    // Keeps the last slash: /opt/x/bin/app gives /opt/x/bin/, ready for a file name to be
    // appended.
    const std::string dir = exe.substr(0, exe.rfind('/') + 1);
    for (const std::string& path : {dir + file_name, dir + "../" VARNELLO_APP_DIR "/" + file_name}) {
      if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
      const char* error = ::dlerror();
      // The reasons of both attempts are joined, so the final message explains each path.
      why += (why.empty() ? "" : "; ") + (error ? std::string(error) : path + ": unknown reason");
    }
  }
  throw std::runtime_error(std::string(file_name) + " cannot be loaded: " + why);
}

void* library_symbol(void* library, const char* soname, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (!address) throw std::runtime_error(std::string(soname) + " has no " + name);
  return address;
}

}  // namespace varnello::platform
