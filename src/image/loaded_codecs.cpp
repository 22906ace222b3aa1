/*
 * Resolves the codec libraries' functions at run time and hands them out as tables of pointers.
 * Each accessor keeps its outcome in a function-local static: the first call loads, concurrent
 * first callers wait for it, and later ones only read. load turns a failure into a stored string,
 * which usable throws as an ImageError on each call, so a failed load is not tried again.
 */
#include "image/loaded_codecs.h"

#include <stdexcept>
#include <string>
#include <variant>

#include "image/detail.h"
#include "platform/shared_library.h"

// Defined where the module's objects are linked in (tests, fuzz targets);
// elsewhere null, and the module is loaded.
#pragma weak varnello_exr_read_header
#pragma weak varnello_exr_read_samples

namespace varnello::image::detail {

namespace {

// What a first call found, kept for every later call: the functions, or
// why they could not be had.
template <class Library>
using Loaded = std::variant<Library, std::string>;

template <class Library>
const Library& usable(const Loaded<Library>& loaded) {
  if (const auto* why = std::get_if<std::string>(&loaded)) throw ImageError(*why);
  return std::get<Library>(loaded);
}

// Expands to one assignment per listed function, and needs `lib`, `handle` and `soname` in scope
// under exactly these names, hence the lambdas' parameters. The pointer's type comes from the
// header's declaration; the lookup itself goes by name alone.
#define VARNELLO_LOAD(name) \
  lib.name = reinterpret_cast<decltype(&::name)>(platform::library_symbol(handle, soname, #name));

template <class Library, class Fill>
Loaded<Library> load(const char* soname, Fill fill) {
  // An exception leaving a static's initializer would leave it uninitialised, and the next call
  // would load again.
  try {
    void* handle = platform::open_library(soname);
    Library lib{};
    fill(lib, handle, soname);
    return lib;
  } catch (const std::runtime_error& e) {
    return std::string(e.what());
  }
}

}  // namespace

const TiffLibrary& libtiff() {
  static const Loaded<TiffLibrary> loaded = load<TiffLibrary>(VARNELLO_TIFF_SONAME, [](TiffLibrary& lib, void* handle, const char* soname) {
    VARNELLO_TIFF_FUNCTIONS(VARNELLO_LOAD)
  });
  return usable(loaded);
}

const IsalLibrary& libisal() {
  static const Loaded<IsalLibrary> loaded = load<IsalLibrary>(VARNELLO_ISAL_SONAME, [](IsalLibrary& lib, void* handle, const char* soname) {
    VARNELLO_ISAL_FUNCTIONS(VARNELLO_LOAD)
  });
  return usable(loaded);
}

const JpegLibrary& libjpeg() {
  static const Loaded<JpegLibrary> loaded = load<JpegLibrary>(VARNELLO_JPEG_SONAME, [](JpegLibrary& lib, void* handle, const char* soname) {
    VARNELLO_JPEG_FUNCTIONS(VARNELLO_LOAD)
  });
  return usable(loaded);
}

const TurboJpegLibrary& libturbojpeg() {
  static const Loaded<TurboJpegLibrary> loaded =
      load<TurboJpegLibrary>(VARNELLO_TURBOJPEG_SONAME, [](TurboJpegLibrary& lib, void* handle, const char* soname) {
        VARNELLO_TURBOJPEG_FUNCTIONS(VARNELLO_LOAD)
      });
  return usable(loaded);
}

#undef VARNELLO_LOAD

const OpenExrModule& openexr_module() {
  static const Loaded<OpenExrModule> loaded = []() -> Loaded<OpenExrModule> {
    // Both must be linked in; with only one defined, the pair is taken from the loaded module,
    // never mixed.
    if (varnello_exr_read_header && varnello_exr_read_samples) {
      return OpenExrModule{varnello_exr_read_header, varnello_exr_read_samples};
    }
    constexpr const char* name = "varnello-openexr.so";
    try {
      void* handle = platform::open_module(name);
      // Filled by position, so the order must match OpenExrModule's members.
      return OpenExrModule{
          reinterpret_cast<VarnelloExrReadHeader>(platform::library_symbol(handle, name, "varnello_exr_read_header")),
          reinterpret_cast<VarnelloExrReadSamples>(platform::library_symbol(handle, name, "varnello_exr_read_samples"))};
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  }();
  return usable(loaded);
}

}  // namespace varnello::image::detail
