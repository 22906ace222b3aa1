// varnello-pack's command line: NUL-separated words on arbitrary bytes.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packer.h"
#include "fuzz_common.h"
#include "tools/pack_args.h"

// Splits the input into words and checks what the parser promises for each result it returns. The
// first and last words then go in as option values, where parsing must succeed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tools = varnello::tools;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  // The <= lets empty input, or input ending in NUL, yield a final empty word, so front() and
  // back() below always have an element.
  for (std::size_t start = 0; start <= text.size();) {
    // A failed find gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find('\0', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // These views point into words, which must not change from here on.
  const std::vector<std::string_view> args(words.begin(), words.end());
  const tools::ParseResult r = tools::parse_pack_args(args);
  if (r.action == tools::Action::UsageError) FUZZ_CHECK(!r.error.empty());
  if (r.action == tools::Action::Run) {
    const auto options = varnello::engine::build_resolutions();
    FUZZ_CHECK(std::find(options.begin(), options.end(), r.args.resolution) != options.end());
    for (int s : r.args.switches) FUZZ_CHECK(s == 0 || s == 1);
  }

  // A value is taken as given wherever an option wants one, even when it
  // looks like an option itself.
  const std::string_view file = args.front(), out = args.back();
  const std::vector<std::string_view> plain = {"-g", file, "-o", out};
  const tools::ParseResult p = tools::parse_pack_args(plain);
  FUZZ_CHECK(p.action == tools::Action::Run);
  FUZZ_CHECK(p.args.inputs[1] == std::string(file));
  FUZZ_CHECK(!p.args.inputs[0] && !p.args.inputs[2]);
  FUZZ_CHECK(p.args.output == out);
  return 0;
}
