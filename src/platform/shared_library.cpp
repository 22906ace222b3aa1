#include "platform/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace varnello::platform {

void* open_library(const char* soname) {
  // RTLD_LOCAL: its symbols stay its own; nothing else is resolved to them.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string(soname) + " cannot be loaded: " + (why ? why : "unknown reason"));
  }
  return library;
}

void* library_symbol(void* library, const char* soname, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (!address) throw std::runtime_error(std::string(soname) + " has no " + name);
  return address;
}

}  // namespace varnello::platform
