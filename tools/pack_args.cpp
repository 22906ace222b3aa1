/*
 * Turns the command line into a PackArgs, or into a help, version or usage-error result, without
 * printing or opening a file. parse_pack_args walks the words from left to right, storing the
 * values first and judging --white and -s only after the loop. size_choices feeds both the parser
 * and usage_text, so the sizes shown and the sizes accepted come from one list.
 */
#include "tools/pack_args.h"

#include <vector>

#include "engine/packer.h"

namespace varnello::tools {

namespace {

// The fixed options as "WxH", each with the menu text it stands for.
std::vector<std::pair<std::string, std::string>> size_choices() {
  std::vector<std::pair<std::string, std::string>> choices;
  for (const std::string& option : engine::build_resolutions()) {
    // An option for which parse_resolution gives no size is left out here; parse_pack_args accepts
    // the word default separately.
    if (auto size = engine::parse_resolution(option)) {
      choices.emplace_back(std::to_string(size->width) + "x" + std::to_string(size->height), option);
    }
  }
  return choices;
}

// Starts from a fresh ParseResult, so values parsed before the error do not reach the caller.
ParseResult usage_error(std::string why) {
  ParseResult r;
  r.action = Action::UsageError;
  r.error = std::move(why);
  return r;
}

}  // namespace

std::string usage_text() {
  std::string sizes;
  for (const auto& [name, option] : size_choices()) sizes += " " + name;
  return "Usage: varnello-pack [-r FILE] [-g FILE] [-b FILE] [--white CHANNELS] [-s SIZE] -o OUT\n"
         "Packs up to three grayscale images into the R, G and B channels of one image.\n"
         "\n"
         "  -r, -g, -b FILE   image for the red, green or blue channel\n"
         "                    (.jpg .jpeg .png .bmp .tga .tiff)\n"
         "  --white CHANNELS  letters out of \"rgb\": those empty channels are white,\n"
         "                    the other empty channels black\n"
         "  -s SIZE           default (the smallest input size, empty channels count\n"
         "                    as 4096x4096) or one of:\n"
         "                   " + sizes + "\n"
         "  -o OUT            output image; the ending selects the format\n"
         "                    (.jpg .jpeg .png .bmp .tga .tiff)\n"
         "  --help            show this text\n"
         "  --version         show the version\n";
}

ParseResult parse_pack_args(std::span<const std::string_view> args) {
  ParseResult result;
  PackArgs& out = result.args;
  const std::vector<std::pair<std::string, std::string>> sizes = size_choices();
  std::optional<std::string> white, size;
  bool seen_output = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help and version return at once: words after them go unchecked, while an error further left
    // is reported first. Right after an option that takes a value, as in -r --help, the word is
    // that value.
    if (arg == "--help") return {Action::Help, {}, {}};
    if (arg == "--version") return {Action::Version, {}, {}};

    // The options that may be left out share one path through this pointer. The optional tells
    // "not given" from "given as an empty text", which the duplicate check relies on.
    std::optional<std::string>* slot = nullptr;
    if (arg == "-r") slot = &out.inputs[0];
    else if (arg == "-g") slot = &out.inputs[1];
    else if (arg == "-b") slot = &out.inputs[2];
    else if (arg == "--white") slot = &white;
    else if (arg == "-s") slot = &size;

    const bool is_output = arg == "-o";
    if (slot == nullptr && !is_output) {
      if (arg.starts_with("-")) return usage_error("unknown option " + std::string(arg));
      return usage_error("unexpected argument " + std::string(arg));
    }
    if (i + 1 >= args.size()) return usage_error("option " + std::string(arg) + " needs a value");
    // Steps i past the value, so the loop does not read it again as an option.
    const std::string value(args[++i]);
    if (is_output) {
      if (seen_output) return usage_error("option -o given twice");
      out.output = value;
      seen_output = true;
    } else {
      if (slot->has_value()) return usage_error("option " + std::string(arg) + " given twice");
      *slot = value;
    }
  }

  if (!seen_output) return usage_error("missing -o OUT");
  result.action = Action::Run;

  if (white) {
    if (white->empty()) return usage_error("--white needs at least one of the letters r, g, b");
    for (char c : *white) {
      // The position in "rgb" is the channel index: gb gives switches {0, 1, 1}, and gg is refused
      // at its second letter.
      const auto at = std::string_view("rgb").find(c);
      if (at == std::string_view::npos) return usage_error("--white takes only the letters r, g, b: " + *white);
      if (out.switches[at]) return usage_error("--white names a channel twice: " + *white);
      out.switches[at] = 1;
    }
  }

  // Stands when -s is absent or says default.
  out.resolution = engine::build_resolutions().front();
  if (size && *size != "default") {
    bool found = false;
    for (const auto& [name, option] : sizes) {
      if (*size == name) {
        out.resolution = option;
        found = true;
      }
    }
    if (!found) {
      std::string accepted = "default";
      for (const auto& [name, option] : sizes) accepted += ", " + name;
      return usage_error("unknown size " + *size + "; accepted are " + accepted);
    }
  }
  return result;
}

}  // namespace varnello::tools
