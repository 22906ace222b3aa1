/*
 * Turns varnello-pack's command line into a ParseResult and builds the help and preset listing.
 * parse_pack_args splits the words by the table of pack_option_rows, finds the preset, then checks
 * the options against each other; the first problem ends it as a UsageError result, so it neither
 * prints nor exits. Source texts stay unread strings in PackArgs, because the range of a constant
 * depends on the final depth. The caller hands them to parse_source afterwards, which throws
 * instead of returning a result.
 */
#include "cli/pack_args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/gpu_options.h"
#include "cli/messages.h"
#include "cli/option_reader.h"
#include "cli/preset_option.h"
#include "cli/size_option.h"
#include "engine/packer.h"

namespace varnello::cli {

namespace {

// Starts from a fresh ParseResult, so options parsed before the error are dropped and the caller
// gets only the action and the reason.
ParseResult usage_error(std::string why) {
  ParseResult r;
  r.action = Action::UsageError;
  r.error = std::move(why);
  return r;
}

}  // namespace

// Endings, GPU formats and preset names are taken from other modules and follow a change there.
// The size limits and the role options are plain text and need a change by hand when MAX_SIDE or
// engine::ROLES changes.
std::string usage_text() {
  const std::string names = preset_names_text();
  return "Usage: varnello-pack [-r SRC] [-g SRC] [-b SRC] [-a SRC] [OPTION...] -o OUT\n"
         "       varnello-pack --preset NAME [--ao FILE] [--roughness FILE] ... -o OUT\n"
         "       varnello-pack --list-presets\n"
         "       varnello-pack split MAP [--preset NAME] [-o TEMPLATE]  (see split --help)\n"
         "       varnello-pack batch --preset NAME [OPTION...] DIR...  (see batch --help)\n"
         "Packs up to three grayscale images into the R, G and B channels of one image,\n"
         "or builds a map channel by channel from files, their channels and constants.\n"
         "\n"
         "Sources:\n"
         "  -r, -g, -b SRC    source of the red, green or blue channel\n"
         "  -a SRC            source of an alpha channel: the output is RGBA\n"
         "                    (PNG, TGA, TIFF, BMP; not JPEG)\n"
         "                    SRC is FILE (its gray value, the luma of a colour file),\n"
         "                    FILE:C (its channel C, one of r g b a), FILE:x|y|z (a normal\n"
         "                    map's component, renormalised after a resize) or =N (0-255,\n"
         "                    0-65535 with --depth 16); a file named =... is ./=name\n"
         "                    FILE: " + image::spaced(image::TYPES) + " " +
         image::spaced(image::WIDE_ONLY_ENDINGS.span()) + ", 16-bit and float too\n"
         "                    (floats clamped to 0-1, the clipped ones counted in a note)\n"
         "  --range LO:HI     floats from LO..HI onto the full range (-0.5:1.5)\n"
         "  --flip-green CHANNELS|normal  those normal components' green flipped\n"
         "                    (DirectX <-> OpenGL); normal: the --normal file's\n"
         "  --white CHANNELS  letters out of \"rgb\": those empty channels are white,\n"
         "                    the other empty channels black\n"
         "  --invert CHANNELS letters out of \"rgba\": those channels become max - value\n"
         "\n"
         "Output:\n"
         "  -o OUT            output image; the ending selects the format\n"
         "                    (" + image::spaced(image::TYPES) + ")\n"
         "                    or GPU-ready .dds .ktx2 (UNORM) with --gpu FORMAT:\n"
         "                    " + gpu::gpu_format_names() + ";\n"
         "                    default bc7, or bc5/bc4 for two/one channels;\n"
         "                    --mips full|none (default full), --zstd (.ktx2)\n"
         "  --depth 8|16      bits per sample of the output (16: " +
         image::listed(image::SIXTEEN_BIT_ENDINGS.span(), "and") + " only);\n"
         "                    8-bit sources are scaled by 257, 16-bit ones rounded\n"
         "  -s SIZE           default (the smallest source; empty channels count as\n"
         "                    4096x4096, constants not at all) or WxH up to 16384x16384\n"
         "  --max-size N      scaled down (never up) to fit N x N, the aspect kept\n"
         "\n"
         "Presets:\n"
         "  --preset NAME     an engine's layout or the studio file's, in any letter case:\n"
         "                    " + names + "\n"
         "  --ao, --roughness, --metallic, --height, --smoothness, --detail, --albedo,\n"
         "  --normal FILE     the files of the preset's slots; -r -g -b -a override one\n"
         "  --list-presets    show every preset's layout and the values of missing roles\n"
         "  --config FILE     the studio file (default: varnello-pack.toml here or above)\n"
         "\n"
         "  -h, --help        show this text\n"
         "  --version         show the version\n"
         "Options take the next word or what follows = (--depth=16); -- ends them.\n"
         "\n"
         "Examples:\n"
         "  varnello-pack --preset orm --ao ao.png --roughness rough.png \\\n"
         "      --metallic metal.png -o orm.png            (glTF ORM map)\n"
         "  varnello-pack --preset hdrp-mask --roughness rough.png -o mask.png\n"
         "                                                 (smoothness = 255 - roughness)\n"
         "  varnello-pack -r orm.png:g --invert r -g =0 -b =0 --depth 16 -o smooth.png\n"
         "  varnello-pack batch --preset orm textures/     (every set, incrementally)\n"
         "\n"
         "Exit status: 0 packed; 1 a file could not be read or written; 2 usage error.\n"
         "Full documentation: man varnello-pack\n";
}

std::string presets_text(const StudioPresets& studio) {
  std::string text = "preset        R          G          B          A           file suffix\n";
  // Fills a cell up to n columns but leaves at least one space after it: a 14-letter name in the
  // 14-wide first column becomes 15 wide and shifts its row instead of running into the next cell.
  const auto pad = [](std::string_view v, std::size_t n) {
    std::string s(v);
    s.resize(std::max(n, s.size() + 1), ' ');
    return s;
  };
  const auto row = [&](const engine::Preset& p) {
    std::string line = pad(p.name, 14);
    // An R, G or B channel with nothing in it is a 0 the engine does not read.
    for (std::size_t c = 0; c < 4; ++c) {
      // The widths 14, 11, 11, 11 and 12 match the header line above, so change both together.
      line += pad(c < 3 && !p.channels[c] ? "0" : engine::channel_text(p.channels[c]), c == 3 ? 12 : 11);
    }
    line += p.suffix;
    text += line + "\n    " + p.description;
    for (const auto& [role, value] : p.missing) {
      text += "; missing " + std::string(engine::role_name(role)) + " " + std::to_string(value);
    }
    if (p.depth) text += "; " + std::to_string(*p.depth) + "-bit";
    text += "\n";
  };
  for (const engine::Preset& p : engine::presets()) row(p);
  if (studio && !studio->empty()) {
    for (const engine::Preset& p : *studio) row(p);
    text += "(the studio file's: 1-ROLE is max - the role, a number that constant)\n";
  }
  // Fixed text, unlike the per-preset values of p.missing above. The factor 257 takes 255 to
  // exactly 65535, and 128 to 32896.
  text += "\nA channel 0 is not read by the engine. Missing roles: ao 255, roughness 255\n"
          "(255 - smoothness when only smoothness is given), metallic 0, height 128,\n"
          "detail 255, albedo 128, normal flat (x and y 128), smoothness 255 - roughness\n"
          "when only roughness is given, else 128. With --depth 16 these are scaled by 257.\n"
          "Normals are OpenGL's (green up): --flip-green normal for a DirectX map.\n";
  return text;
}

namespace {

// Letters out of `allowed`, each once, into flags.
template <std::size_t N>
std::optional<std::string> parse_letters(const std::string& option, const std::string& value, std::string_view allowed,
                                         std::array<bool, N>& flags) {
  // A letter's position in `allowed` is its index in flags, so N must be at least the length of
  // `allowed`: with "rgba", the value "ga" sets flags[1] and flags[3]. A returned text is the
  // error, nullopt is success.
  if (value.empty()) return option + " needs at least one of the letters " + std::string(allowed);
  for (char c : value) {
    const auto at = allowed.find(c);
    if (at == std::string_view::npos) return option + " takes only the letters " + std::string(allowed) + ": " + value;
    if (flags[at]) return option + " names a channel twice: " + value;
    flags[at] = true;
  }
  return std::nullopt;
}

}  // namespace

// Splits at the first colon; a second one lands in the upper number and fails there, so 0:1:2 is
// refused.
std::optional<image::FloatScale> parse_range(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view t) -> std::optional<double> {
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars stops at the first character it can't use, so the end check is what refuses
    // "1.5x". It also accepts "inf" and "nan", which isfinite turns away.
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  };
  const auto lo = number(text.substr(0, colon)), hi = number(text.substr(colon + 1));
  // Equal ends fail too, since 1:1 has no width to scale from.
  if (!lo || !hi || !(*lo < *hi)) return std::nullopt;
  return image::FloatScale{*lo, *hi};
}

std::vector<OptionRow> pack_option_rows() {
  std::vector<OptionRow> rows = {
      {"--help", false, "-h", true},
      {"--version", false, "", true},
      {"--list-presets"},
      {"--names"},  // with --list-presets: the names alone, for shell completion
      {"-r", true},
      {"-g", true},
      {"-b", true},
      {"-a", true},
      {"--white", true},
      {"--invert", true},
      {"--depth", true},
      {"-s", true},
      {"-o", true},
      {"--preset", true},
      {"--config", true},
      {"--max-size", true},
      {"--range", true},
      {"--flip-green", true},
  };
  // A role added to engine::ROLES gets its option here by itself. parse_pack_args builds the same
  // "--" name to look up the value, so both must keep one spelling.
  for (const engine::Role role : engine::ROLES) rows.push_back({"--" + std::string(engine::role_name(role)), true});
  for (OptionRow& row : gpu_option_rows()) rows.push_back(std::move(row));
  return rows;
}

ParseResult parse_pack_args(std::span<const std::string_view> args, const PresetLookup& studio) {
  ParseResult result;
  PackArgs& out = result.args;
  const ReadWords words = read_options(pack_option_rows(), args);
  // A reading error wins over everything; --help and --version come next, before stray operands or
  // a missing -o could turn them into errors.
  if (!words.error.empty()) return usage_error(words.error);
  if (words.stopped_at == "--help") return {Action::Help, {}, {}};
  if (words.stopped_at == "--version") return {Action::Version, {}, {}};
  if (!words.operands.empty()) return usage_error("unexpected argument " + words.operands.front());
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    if (const std::string* v = words.value(name)) return *v;
    return std::nullopt;
  };
  const std::optional<std::string> preset = text("--preset"), config = text("--config");
  // A studio file that is refused does not stop a command naming a built-in preset, unless
  // --config or --list-presets asks for the file.
  if (studio && (config || words.has("--list-presets") || (preset && !preset_named(*preset)))) {
    auto found = studio(config);
    if (const auto* why = std::get_if<std::string>(&found)) return usage_error(*why);
    // Must be stored before the preset is looked up below: out.preset may point into this vector,
    // and the shared pointer keeps it alive as long as the result.
    out.studio = std::get<StudioPresets>(std::move(found));
  }
  // Listing returns before -o is required and before the other options' values are checked.
  if (words.has("--list-presets")) {
    result.action = words.has("--names") ? Action::ListPresetNames : Action::ListPresets;
    return result;
  }
  if (words.has("--names")) return usage_error("--names goes with --list-presets");
  if (!words.has("-o")) return usage_error("missing -o OUT");
  out.output = *text("-o");
  out.inputs = {text("-r"), text("-g"), text("-b")};
  out.alpha = text("-a");
  const std::optional<std::string> white = text("--white"), size = text("-s"), invert = text("--invert"),
                                   depth = text("--depth"), max_size = text("--max-size"),
                                   range = text("--range"), flip = text("--flip-green");
  // Collected now but checked only once the preset is known. The map's order, not the command
  // line's, decides which bad role is reported first.
  std::map<engine::Role, std::string> roles;
  for (const engine::Role role : engine::ROLES) {
    if (auto file = text("--" + std::string(engine::role_name(role)))) roles[role] = *file;
  }
  result.action = Action::Run;

  if (white) {
    if (white->empty()) return usage_error("--white needs at least one of the letters r, g, b");
    for (char c : *white) {
      const auto at = std::string_view("rgb").find(c);
      if (at == std::string_view::npos) return usage_error("--white takes only the letters r, g, b: " + *white);
      // The switches start at 0, so a set one means the letter came earlier in this same value:
      // "gb" sets switches 1 and 2, "gg" is refused.
      if (out.switches[at]) return usage_error("--white names a channel twice: " + *white);
      out.switches[at] = 1;
    }
  }

  if (size) {
    // Two layers of optional: an empty outer one is unreadable text, while an empty inner one is
    // "default" and leaves out.size unset, just as no -s does.
    const auto parsed = parse_size_option(*size);
    if (!parsed) return usage_error(unknown_size(*size));
    out.size = *parsed;
  }
  if (max_size) {
    out.max_size = parse_max_size(*max_size);
    if (!out.max_size) return usage_error("--max-size takes a side of 1 to " + std::to_string(MAX_SIDE) + ": " + *max_size);
  }
  if (range) {
    out.range = parse_range(*range);
    if (!out.range) return usage_error("--range takes LO:HI, two numbers with LO below HI: " + *range);
  }
  if (flip) {
    // The word is tested first because parse_letters would refuse its n. Whether a flagged channel
    // really holds a normal's component is checked by the caller, once the sources are parsed.
    if (*flip == "normal") {
      out.flip_normal_role = true;
    } else if (auto why = parse_letters("--flip-green", *flip, "rgba", out.flip_green)) {
      return usage_error(*why + " (or the word normal)");
    }
  }

  if (preset) {
    out.preset = preset_named(*preset, out.studio);
    if (!out.preset) return usage_error(unknown_preset(*preset, out.studio ? *out.studio : std::span<const engine::Preset>{}));
  }
  for (const auto& [role, file] : roles) {
    const std::string option = "--" + std::string(engine::role_name(role));
    // Only a preset's slots say which channel a role's file fills. Refusing unused roles as well
    // keeps a given file from being silently ignored.
    if (!out.preset) return usage_error("option " + option + " needs --preset");
    if (!out.preset->uses(role)) {
      return usage_error("preset " + std::string(out.preset->name) + " has no slot for " + option);
    }
    out.roles[role] = file;
  }
  if (invert) {
    if (auto why = parse_letters("--invert", *invert, "rgba", out.invert)) return usage_error(*why);
  }
  if (depth) {
    if (*depth != "8" && *depth != "16") return usage_error("--depth takes 8 or 16: " + *depth);
    out.depth = *depth == "8" ? 8 : 16;
  }
  // An explicit --depth wins over the preset's. With neither, depth stays empty instead of
  // becoming 8, because uses_recipe_options counts any depth as a recipe; the caller falls back to
  // 8.
  if (!out.depth && out.preset) out.depth = out.preset->depth;

  if (white && out.preset) return usage_error("--white fills empty channels, and a preset leaves none empty");
  const bool has_alpha = out.alpha || (out.preset && out.preset->has_alpha());
  // The job's inversion loop covers only the channels it has, so without this check the letter a
  // would be dropped silently on an RGB output.
  if (out.invert[3] && !has_alpha) return usage_error("--invert a needs an alpha channel (-a SRC)");
  if (has_alpha && image::ALPHA_LESS_ENDINGS.ends(out.output)) {
    return usage_error("JPEG has no alpha channel; write the map as .png, .tga, .tiff or .bmp");
  }
  // A GPU option alone also leads here, so read_gpu_options judges it together with the output
  // path. The return below skips the 16-bit ending check.
  if (gpu::container_for_path(out.output) || words.has("--gpu") || words.has("--mips") || words.has("--zstd")) {
    // The channels the map fills: up to the last given (or white) one.
    int used = has_alpha ? 4 : 0;
    for (std::size_t c = 0; c < 3 && !has_alpha; ++c) {
      // Keeps the highest filled channel, not a count: -r and -b without -g give 3. Without a
      // preset an inverted empty channel counts as filled, since its black 0 becomes the maximum.
      if (out.preset ? out.preset->channels[c].has_value() : out.inputs[c] || out.switches[c] || out.invert[c]) {
        used = static_cast<int>(c) + 1;
      }
    }
    if (auto why = read_gpu_options(words, out.output, used, "output", out.gpu)) return usage_error(*why);
    return result;
  }
  if (out.depth == 16 && !image::SIXTEEN_BIT_ENDINGS.ends(out.output)) {
    // Without a --depth text, 16 can only have come from the preset, so out.preset is not null
    // here.
    const std::string by = depth ? "--depth 16" : "the preset " + out.preset->name + " (depth 16)";
    return usage_error(by + " writes " + image::listed(image::SIXTEEN_BIT_ENDINGS.span(), "or") + " files only");
  }
  return result;
}

pack::SourceSpec parse_source(const std::string& text, int depth) {
  using Kind = pack::SourceSpec::Kind;
  constexpr std::string_view channel_letters = "rgba";
  pack::SourceSpec s;
  // Tested before the disk is asked, so a file named =5 has to be written ./=5.
  if (text.starts_with("=")) {
    const std::string_view digits = std::string_view(text).substr(1);
    const unsigned max = depth == 16 ? 65535 : 255;
    unsigned value = 0;
    // Without the digit check from_chars would read =12ab as 12. Its error code catches numbers
    // too big for unsigned, and max the rest: =300 fails at depth 8 and passes at 16.
    const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!whole || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{} ||
        value > max) {
      throw std::invalid_argument("the constant " + text + " is not a whole number from 0 to " + std::to_string(max) +
                                  (depth == 16 ? "" : " (0 to 65535 with --depth 16)"));
    }
    s.kind = Kind::Constant;
    s.value = static_cast<std::uint16_t>(value);
    return s;
  }
  std::error_code ec;
  // With an error_code this doesn't throw; a path that can't be checked counts as absent. An
  // existing file whose whole name is "a:r" stays a plain file.
  const bool exists = std::filesystem::exists(text, ec);
  const std::size_t n = text.size();
  constexpr std::string_view components = "xyz";
  // Three characters leave at least one for the file name and keep n - 2 in range. "n.png:y" has n
  // = 7 and gives file "n.png", channel 1.
  if (!exists && n >= 3 && text[n - 2] == ':' && components.find(text[n - 1]) != std::string_view::npos) {
    s.kind = Kind::Normal;
    s.file = text.substr(0, n - 2);
    s.channel = static_cast<int>(components.find(text[n - 1]));
    return s;
  }
  // The two letter sets share no letter, so the order of these tests is free. "orm.png:b" gives
  // channel 2, while a capital B matches neither and leaves the text a plain file name.
  if (!exists && n >= 3 && text[n - 2] == ':' && channel_letters.find(text[n - 1]) != std::string_view::npos) {
    s.kind = Kind::FileChannel;
    s.file = text.substr(0, n - 2);
    s.channel = static_cast<int>(channel_letters.find(text[n - 1]));
    return s;
  }
  // A missing file is not refused here; existence only decides how the text is split.
  s.kind = Kind::File;
  s.file = text;
  return s;
}

}  // namespace varnello::cli
