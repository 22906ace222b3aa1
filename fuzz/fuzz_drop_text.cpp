// Drop texts as tkdnd delivers them: Tcl lists of paths with braces and
// backslashes, and the percent-escapes of file URIs.
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "tk/dnd.h"
#include "tk/drop_text.h"

// Tcl's allocator pools its blocks out of the sanitizers' sight; in this
// target its blocks come from malloc (these are looked up before Tcl's own),
// so a write past one is caught where it is made.
extern "C" char* TclpAlloc(unsigned int size) { return static_cast<char*>(std::malloc(size ? size : 1)); }
extern "C" void TclpFree(char* block) { std::free(block); }
extern "C" char* TclpRealloc(char* block, unsigned int size) {
  return static_cast<char*>(std::realloc(block, size ? size : 1));
}

namespace {

// Drop texts come out of Tcl and are always UTF-8; other bytes after a
// backslash are read by Tcl as Latin-1 characters and so grow.
bool utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using varnello::tk::path_from_drop_text;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string cut = text.substr(0, text.find('\0'));  // as a C string reaches Tcl

  // Any text gives some path and nothing else happens.
  const std::string path = path_from_drop_text(cut);
  if (utf8(cut)) FUZZ_CHECK(path.size() <= cut.size());

  // Any name, quoted as the one element of a Tcl list, comes back unchanged.
  const char* argv[] = {cut.c_str()};
  char* quoted = Tcl_Merge(1, argv);
  const std::string dropped(quoted);
  Tcl_Free(quoted);
  FUZZ_CHECK(path_from_drop_text(dropped) == cut);

  const std::string decoded = varnello::tk::decode_percent_escapes(text);
  FUZZ_CHECK(decoded.size() <= text.size());
  if (text.find('%') == std::string::npos) FUZZ_CHECK(decoded == text);
  return 0;
}
