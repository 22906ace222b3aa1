// varnello-pack's command line: NUL-separated words on arbitrary bytes.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packer.h"
#include "fuzz_common.h"
#include "cli/pack_args.h"
#include "cli/size_option.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cli = varnello::cli;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::vector<std::string_view> args(words.begin(), words.end());
  const cli::ParseResult r = cli::parse_pack_args(args);
  if (r.action == cli::Action::UsageError) FUZZ_CHECK(!r.error.empty());
  if (r.action == cli::Action::Run) {
    // A size reads back as it was written, or is the smallest source's.
    if (r.args.size) FUZZ_CHECK(cli::parse_size_option(cli::size_option_text(r.args.size)) == r.args.size);
    for (int s : r.args.switches) FUZZ_CHECK(s == 0 || s == 1);
  }

  // A value is taken as given wherever an option wants one, even when it
  // looks like an option itself.
  const std::string_view file = args.front(), out = args.back();
  const std::vector<std::string_view> plain = {"-g", file, "-o", out};
  const cli::ParseResult p = cli::parse_pack_args(plain);
  FUZZ_CHECK(p.action == cli::Action::Run);
  FUZZ_CHECK(p.args.inputs[1] == std::string(file));
  FUZZ_CHECK(!p.args.inputs[0] && !p.args.inputs[2]);
  FUZZ_CHECK(p.args.output == out);
  return 0;
}
