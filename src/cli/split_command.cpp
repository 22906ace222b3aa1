/*
 * Turns one packed map into up to four gray files: the arguments are parsed, the channels and
 * their names are planned, then the map is loaded and split. Split::run drives these steps; plan
 * fills a list of Output entries from a preset, from --names or from the channel letters, and
 * role_plane makes the pixels of each entry. The plan is settled before the image is loaded, and
 * each target path is checked before the first file is written, so a refused run writes nothing. A
 * save that fails midway leaves the files saved before it.
 */
#include "cli/split_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/preset_option.h"
#include "cli/studio_presets.h"
#include "engine/convert.h"
#include "engine/presets.h"
#include "image/codec.h"
#include "image/endings.h"
#include "image/wide.h"

namespace varnello::cli {

namespace fs = std::filesystem;

namespace {

// A letter's position is its channel number: 'b' is found at 2. The --names parser, the default
// names and the missing-channel message all rely on this order.
constexpr std::string_view LETTERS = "rgba";

// The name a role's file takes: rock_AO.png, rock_Roughness.png.
std::string role_title(engine::Role role, engine::Part part) {
  // Indexed by the role's numeric value, so the order here has to follow engine::Role; a role
  // added there needs its title at the same position.
  static constexpr std::string_view TITLES[] = {"AO",         "Roughness", "Metallic", "Height",
                                                "Smoothness", "Detail",    "Albedo",   "Normal"};
  std::string title(TITLES[static_cast<std::size_t>(role)]);
  // The two halves of a normal get different titles, which keeps plan from taking the second for a
  // repeat of the first.
  if (part == engine::Part::NormalX) title += "X";
  if (part == engine::Part::NormalY) title += "Y";
  return title;
}

// One file to write: the channel it is read from and the text that replaces {role} in the
// template.
struct Output {
  int channel;  // 0..3 of the map
  std::string name;
  bool invert = false;  // the channel holds max - the file's value
};

// The parsed command line. At most one of preset and names is set; with neither, plan falls back
// to all four channels.
struct SplitArgs {
  std::string map;
  StudioPresets studio;  // keeps a studio preset alive
  const engine::Preset* preset = nullptr;
  // The raw --names text, taken apart only in plan.
  std::optional<std::string> names;
  // Still holds {dir}, {map} and {role}; they are filled in once per output.
  std::string output_template;
  // Unset means the depth follows the loaded map.
  std::optional<int> depth;
  bool force = false;
};

// Compares without regard to ASCII case, so rock_orm matches the suffix ORM. The length test comes
// first because the iterator arithmetic would otherwise start before the text; the unsigned char
// casts are needed because tolower is undefined for negative values.
bool iequals_suffix(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// The map's name without its ending and, with a preset, without its suffix
// (rock_ORM -> rock).
std::string base_name(const fs::path& map, const engine::Preset* preset) {
  const std::string stem = map.stem().string();
  if (!preset) return stem;
  const std::string_view s = stem;
  // The suffix goes only if a separator and at least one more character stand before it. rock_ORM
  // has 8 characters, more than 3 + 1, and s[4] is '_', which leaves "rock"; _ORM has just 4 and
  // stays whole, as does rockORM, where 'k' is no separator.
  if (iequals_suffix(s, preset->suffix) && s.size() > preset->suffix.size() + 1) {
    const char sep = s[s.size() - preset->suffix.size() - 1];
    if (std::string_view("_-. ").find(sep) != std::string_view::npos) {
      return std::string(s.substr(0, s.size() - preset->suffix.size() - 1));
    }
  }
  return stem;
}

std::string expand(std::string text, const std::string& key, const std::string& value) {
  // The search resumes behind the inserted value, so a value that itself contains the key cannot
  // make the loop run forever.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// Runs the command once, holding the two streams so that each step can report its own failure and
// return the exit code directly.
class Split {
 public:
  Split(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int run(std::span<const std::string_view> args) {
    SplitArgs a;
    std::optional<std::string> preset, depth, output, config;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view arg = args[i];
      // Acts as soon as it is reached: arguments after it are not looked at, but a mistake before
      // it is reported first.
      if (arg == "--help") {
        out_ << split_usage_text();
        return 0;
      }
      if (arg == "--force") {
        a.force = true;
        continue;
      }
      // Points at the variable an option's value belongs in; it stays null for the map, the one
      // argument without a dash.
      std::optional<std::string>* slot = nullptr;
      if (arg == "--preset") slot = &preset;
      else if (arg == "--names") slot = &a.names;
      else if (arg == "-o") slot = &output;
      else if (arg == "--depth") slot = &depth;
      else if (arg == "--config") slot = &config;
      else if (arg.starts_with("-")) return usage("unknown option " + std::string(arg));
      if (!slot) {
        if (!a.map.empty()) return usage("split takes one map: " + std::string(arg));
        a.map = arg;
        continue;
      }
      // The next argument is the value whatever it looks like: in "--depth --force" the depth
      // becomes "--force" and is refused below.
      if (i + 1 >= args.size()) return usage("option " + std::string(arg) + " needs a value");
      if (slot->has_value()) return usage("option " + std::string(arg) + " given twice");
      *slot = std::string(args[++i]);
    }
    if (a.map.empty()) return usage("split needs a MAP");
    // Tests whether the options were given, not what they hold, so an empty --names still
    // conflicts with --preset.
    if (preset && a.names) return usage("--preset and --names both name the channels; give one");
    if (preset) {
      // The studio file is read only when it is named or the preset is not built in.
      if (config || !preset_named(*preset)) {
        auto found = studio_presets(config);
        if (auto* why = std::get_if<std::string>(&found)) return usage(*why);
        a.studio = std::get<StudioPresets>(std::move(found));
      }
      // Looked up only after the studio presets are stored in a.studio, because the pointer may
      // lead into them; a.studio must not be replaced while a.preset is in use.
      a.preset = preset_named(*preset, a.studio);
      if (!a.preset) return usage(unknown_preset(*preset, a.studio ? *a.studio : std::span<const engine::Preset>{}));
    }
    if (depth) {
      if (*depth != "8" && *depth != "16") return usage("--depth takes 8 or 16: " + *depth);
      a.depth = *depth == "8" ? 8 : 16;
    }
    const fs::path map(a.map);
    std::string ending = map.extension().string();
    // The map's own ending is reused only where a split file may have it; otherwise the default
    // template ends in .png.
    if (!image::has_accepted_ending(ending) || image::ALPHA_LESS_ENDINGS.ends(ending)) ending = ".png";
    a.output_template = output.value_or("{dir}/{map}_{role}" + ending);
    // A bare file name has an empty parent path; without the "." the default template would start
    // with "/" and point at the root folder.
    const std::string dir = map.parent_path().empty() ? "." : map.parent_path().string();

    std::vector<Output> outputs;
    // Done before loading, so a bad --names text is reported without reading the image.
    if (auto why = plan(a, outputs)) return usage(*why);

    engine::Input input;
    try {
      input = image::load_input(map);
    } catch (const std::exception& e) {
      err_ << "Image loading error: " << e.what() << "\n";
      return 1;
    }
    // The loaded type tells the map's depth: a WideImage gives 16-bit files and a Raster 8-bit
    // ones, unless --depth says otherwise.
    const bool wide = std::holds_alternative<engine::WideImage>(input);
    const int bits = a.depth.value_or(wide ? 16 : 8);
    std::vector<std::pair<Output, fs::path>> files;
    for (const Output& o : outputs) {
      // Must come before role_plane, which computes sample positions without checking that the
      // channel exists.
      if (!engine::has_channel(input, o.channel)) {
        err_ << "Image loading error: '" << a.map << "' has no " << LETTERS[static_cast<std::size_t>(o.channel)]
             << " channel\n";
        return 1;
      }
      // For maps/rock_ORM.png with preset orm, "{dir}/{map}_{role}.png" becomes
      // "maps/{map}_{role}.png", then "maps/rock_{role}.png", then "maps/rock_AO.png".
      const std::string name = expand(expand(expand(a.output_template, "{dir}", dir), "{map}", base_name(map, a.preset)),
                                      "{role}", o.name);
      // Checked on the finished name, since -o can bring in an ending that the default above never
      // had.
      if (!image::has_accepted_ending(name) || image::ALPHA_LESS_ENDINGS.ends(name)) {
        return usage("a split file is PNG, TIFF, TGA or BMP gray: " + name);
      }
      // The 16 may come from the map itself, so a 16-bit map sent to .tga is refused until --depth
      // 8 is given.
      if (bits == 16 && !image::SIXTEEN_BIT_ENDINGS.ends(name)) {
        return usage("16-bit gray files are " + image::listed(image::SIXTEEN_BIT_ENDINGS.span(), "or") + ": " + name);
      }
      std::error_code ec;
      // Compares the files behind the paths, so another spelling of the map's path is caught too.
      // It ignores --force. A target that does not exist yet gives false, and the error code
      // overload keeps that from throwing.
      if (fs::equivalent(name, map, ec)) return usage("a split file would replace its map: " + name);
      if (!a.force && fs::exists(name, ec)) {
        err_ << "varnello-pack split: '" << name << "' exists; --force replaces it\n";
        return 1;
      }
      files.emplace_back(o, name);
    }
    for (const auto& [o, file] : files) {
      try {
        image::save_gray(role_plane(input, o.channel, o.invert, bits), file);
      } catch (const std::exception& e) {
        err_ << "Couldn't save your image: " << e.what() << "\n";
        return 1;
      }
    }
    return 0;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;

  // Returns the exit code, so that callers can report and leave in one statement.
  int usage(const std::string& why) {
    err_ << "varnello-pack split: " << why << "\n\n" << split_usage_text();
    return 2;
  }

  // The channels written and their names.
  static std::optional<std::string> plan(const SplitArgs& a, std::vector<Output>& outputs) {
    if (a.preset) {
      for (std::size_t c = 0; c < 4; ++c) {
        // A constant, or a channel the engine does not read, holds nothing
        // to give back; a role in two channels gives its file once.
        const engine::Slot* slot = a.preset->slot(c);
        if (!slot) continue;
        std::string title = role_title(slot->role, slot->part);
        // Compared by title, so the lowest channel holding a role is the one written.
        if (std::any_of(outputs.begin(), outputs.end(), [&](const Output& o) { return o.name == title; })) continue;
        outputs.push_back({static_cast<int>(c), std::move(title), slot->invert});
      }
      return std::nullopt;
    }
    if (a.names) {
      // Each pass takes the text up to the next comma. A trailing comma is accepted, because
      // nothing is left after it; two commas in a row give an empty item, which is refused.
      std::string_view rest = *a.names;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // The length test comes first: it guards item[0] and item[1], and it demands a name of at
        // least one character. The letters match in lower case only.
        if (item.size() < 3 || item[1] != '=' || LETTERS.find(item[0]) == std::string_view::npos) {
          return "--names takes C=NAME,... with C one of r g b a: " + std::string(item);
        }
        const int c = static_cast<int>(LETTERS.find(item[0]));
        const std::string name(item.substr(2));
        if (name.find_first_of("/{}") != std::string::npos) return "a name holds no / or braces: " + name;
        // Repeats are judged by channel here, unlike the preset branch, which judges them by
        // title.
        if (std::any_of(outputs.begin(), outputs.end(), [&](const Output& o) { return o.channel == c; })) {
          return "--names names a channel twice: " + std::string(1, item[0]);
        }
        outputs.push_back({c, name});
      }
      // Reached only for an empty --names text, since any other text either adds an output or has
      // returned an error.
      if (outputs.empty()) return std::string("--names needs at least one C=NAME");
      return std::nullopt;
    }
    for (int c = 0; c < 4; ++c) outputs.push_back({c, std::string(1, static_cast<char>(std::toupper(LETTERS[static_cast<std::size_t>(c)])))});
    return std::nullopt;
  }

  // One channel of the map at `bits`, inverted back where the preset inverts it.
  static engine::Packed role_plane(const engine::Input& input, int channel, bool invert, int bits) {
    // Inverted after the change of depth, so the maximum is that of the output: a stored 200
    // becomes 55 in an 8-bit file, and 16-bit samples are taken from 65535.
    engine::Packed gray = plane(input, channel, bits);
    if (!invert) return gray;
    if (auto* wide = std::get_if<engine::WideImage>(&gray)) {
      for (std::uint16_t& v : wide->samples) v = static_cast<std::uint16_t>(65535 - v);
    } else {
      Raster& r = std::get<Raster>(gray);
      for (std::size_t i = 0; i < r.byte_size(); ++i) r.data()[i] = static_cast<std::uint8_t>(255 - r.data()[i]);
    }
    return gray;
  }

  // One channel of the map at `bits`.
  static engine::Packed plane(const engine::Input& input, int channel, int bits) {
    if (const auto* w = std::get_if<engine::WideImage>(&input)) {
      // With one or two channels r, g and b all read the gray sample, and alpha is sample 1. A
      // one-channel image has no sample 1, so the caller has to rule out alpha first.
      const int index = w->channels <= 2 ? (channel == 3 ? 1 : 0) : channel;
      const std::size_t pixels = engine::WideImage::count(w->size, 1);
      if (bits == 16) {
        engine::WideImage out(w->size, 1);
        // Samples are interleaved: channel 2 of pixel 5 in a four-channel map is sample 5 * 4 + 2
        // = 22.
        for (std::size_t i = 0; i < pixels; ++i) out.samples[i] = w->samples[i * static_cast<std::size_t>(w->channels) + static_cast<std::size_t>(index)];
        return out;
      }
      Raster out(Mode::L, w->size.width, w->size.height);
      for (std::size_t i = 0; i < pixels; ++i) {
        out.data()[i] = engine::to_8bit(w->samples[i * static_cast<std::size_t>(w->channels) + static_cast<std::size_t>(index)]);
      }
      return out;
    }
    const auto& r = std::get<Raster>(input);
    // Channels are picked from the display model, so a palette map gives the channels of its
    // colours and not its indices.
    const Raster shown = engine::to_display(r);  // "L", "RGB" or "RGBA"
    const int c = shown.channels();
    // A gray image has a single sample per pixel, which serves r, g and b alike.
    const int index = c == 1 ? 0 : channel;
    const std::size_t pixels = engine::WideImage::count(r.size(), 1);
    Raster out(Mode::L, r.width(), r.height());
    for (std::size_t i = 0; i < pixels; ++i) out.data()[i] = shown.data()[i * static_cast<std::size_t>(c) + static_cast<std::size_t>(index)];
    if (bits == 8) return out;
    // An 8-bit map asked for at 16 bits is picked at 8 bits first and then widened sample by
    // sample.
    engine::WideImage wide(r.size(), 1);
    for (std::size_t i = 0; i < pixels; ++i) wide.samples[i] = engine::to_16bit(out.data()[i]);
    return wide;
  }
};

}  // namespace

// Printed to out by --help and to err after a usage error. It restates the rules that run and plan
// apply, so a change to an option there belongs here too.
std::string split_usage_text() {
  return "Usage: varnello-pack split MAP [--preset NAME | --names C=NAME,...] [-o TEMPLATE]\n"
         "                          [--depth 8|16] [--force] [--config FILE]\n"
         "Writes each channel of a packed map to a gray file of its own.\n"
         "\n"
         "  --preset NAME     the map's layout, built in or the studio file's: files\n"
         "                    named by role (rock_ORM.png with --preset orm:\n"
         "                    rock_AO.png, rock_Roughness.png, rock_Metallic.png); an\n"
         "                    inverted role (1-roughness) is inverted back; a constant\n"
         "                    or a channel the engine does not read is not written\n"
         "  --names C=NAME,.. the channels to write and their names (r=AO,g=Rough)\n"
         "                    without either: every channel, named R G B A\n"
         "  -o TEMPLATE       {dir} (the map's folder), {map} (its name without the\n"
         "                    ending and the preset's suffix), {role}; the ending selects\n"
         "                    the format, PNG, TIFF, TGA or BMP (default {dir}/{map}_{role}\n"
         "                    and the map's ending, or .png)\n"
         "  --depth 8|16      bits of the gray files (default: the map's; 16: .png, .tiff)\n"
         "  --force           replace files that exist\n"
         "  --config FILE     the studio file (default: varnello-pack.toml here or above)\n"
         "Packing the files again with the same preset gives the map back bit for bit.\n";
}

int run_split_command(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  return Split(out, err).run(args);
}

}  // namespace varnello::cli
