// Shared libraries opened when first needed rather than at start: a
// library the run never calls costs nothing, not even its mapping.
#pragma once

namespace varnello::platform {

// dlopen by soname; the library stays loaded until the process ends.
// Throws std::runtime_error with the loader's reason.
void* open_library(const char* soname);

// dlopen of a module of ours by file name, from the running executable's
// folder or, as installed, the program's private one beside it
// (../VARNELLO_APP_DIR). Throws std::runtime_error with the loader's reason.
void* open_module(const char* file_name);

// The address of `name` in a library open_library returned; throws
// std::runtime_error when it has none.
void* library_symbol(void* library, const char* soname, const char* name);

}  // namespace varnello::platform
