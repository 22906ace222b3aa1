// The resolution option parser on arbitrary text.
#include <stdexcept>
#include <string>

#include "engine/packer.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using varnello::engine::parse_resolution;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    if (const auto parsed = parse_resolution(text)) {
      FUZZ_CHECK(parsed->width > 0 && parsed->height > 0);
      // What it reads back is what the menu would write for that size.
      const std::string option = std::to_string(parsed->width) + "*" + std::to_string(parsed->height) + "px";
      FUZZ_CHECK(parse_resolution(option) == parsed);
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
