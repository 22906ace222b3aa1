#include "batch/batch_args.h"

#include <algorithm>

#include <charconv>
#include <variant>

#include "cli/size_option.h"
#include "engine/packer.h"
#include "image/codec.h"
#include "image/endings.h"
#include "image/formats.h"

namespace varnello::batch {

namespace {

BatchParse usage_error(std::string why) {
  BatchParse r;
  r.error = std::move(why);
  return r;
}

std::string preset_names() {
  std::string names;
  for (const Preset& p : engine::presets()) names.append(names.empty() ? "" : ", ").append(p.name);
  return names;
}

}  // namespace

std::string batch_usage_text() {
  std::string sizes;
  for (const std::string& s : cli::size_option_names()) sizes += " " + s;
  return "Usage: varnello-pack batch --preset NAME [--out TEMPLATE] [--depth 8|16] [-s SIZE]\n"
         "                          [--dry-run] [--force] [--overwrite] [--require ROLES]\n"
         "                          [--strict] [--jobs N] [--shard K/N] [--config FILE]\n"
         "                          [--report FILE] [--quiet] [--watch] DIR...\n"
         "       varnello-pack batch --print-config [--config FILE] DIR...\n"
         "Packs every texture set found under the folders with one preset.\n"
         "\n"
         "A file belongs to a set when its name, without the ending, ends in a\n"
         "separator (_ - . or a space) and a role, letters in any case:\n"
         "  ao occlusion ambientocclusion ambient_occlusion | roughness rough |\n"
         "  metallic metalness metal | height displacement disp |\n"
         "  smoothness smooth gloss glossiness | detail detailmask\n"
         "  (and mixed_ao). After the role may come tokens, each after a separator: a\n"
         "  resolution (2k 4K), a level of detail (LOD0), a version (v002); then a\n"
         "  UDIM tile (.1001). The set is the folder and the name before the separator\n"
         "  (rock_AO_2k.png: rock, packed to rock_ORM_2k.png); a file named by its\n"
         "  role alone (oak/roughness.png) belongs to the set named by its folder.\n"
         "  Endings in any letter case, .tif too.\n"
         "\n"
         "  --preset NAME     the channel layout: " + preset_names() + "\n"
         "                    (varnello-pack --list-presets shows them)\n"
         "  --out TEMPLATE    where each set goes, default " + std::string(DEFAULT_OUTPUT_TEMPLATE) + ";\n"
         "                    {dir} the set's folder, {set} its name, {preset} the\n"
         "                    preset's suffix, {tokens} what followed the role (_2k),\n"
         "                    {udim} the tile (.1001); the ending selects the format\n"
         "  --depth 8|16      bits per sample (default 8)\n"
         "  -s SIZE           default (the smallest input) or one of:\n"
         "                   " + sizes + "\n"
         "  --dry-run         write nothing; show every set, its files, what is missing\n"
         "                    or ambiguous, and its output\n"
         "  --force           rewrite every output the batch wrote, changed or not\n"
         "  --overwrite       also replace outputs it did not write, or that changed\n"
         "                    since it wrote them (otherwise their sets fail)\n"
         "  --require ROLES   a set with no file for one of these roles fails\n"
         "                    (ROLES: e.g. ao,roughness)\n"
         "  --strict          a set whose maps differ in size fails (otherwise it is\n"
         "                    told and packed at the smallest, or -s, size)\n"
         "  --jobs N          pack at most N sets at once (default: one per usable core)\n"
         "  --shard K/N       take only share K of N of the sets (stable across machines)\n"
         "  --report FILE     write a JSON report: options, every set with its files'\n"
         "                    sizes and depths, its output, status and time; totals\n"
         "  --quiet           print failures only\n"
         "  --config FILE     the studio file to use (default: varnello-pack.toml in a\n"
         "                    folder given or above it): more or fewer aliases, short\n"
         "                    suffixes (_R _M _O _H), which alias wins, more tokens, the\n"
         "                    default preset and template\n"
         "  --print-config    print the rules in force and where each came from\n"
         "  --watch           then keep running: a set whose files are saved, a new set\n"
         "                    or folder is packed again once the saves settle (0.1 s);\n"
         "                    Ctrl+C (SIGINT) or SIGTERM ends it\n"
         "\n"
         "An output is rewritten only when an input, an option or the program version\n"
         "changed since it was written; the record is the file " ".varnello-pack-manifest\n"
         "in each output folder. A set with two files for one role is skipped, and so\n"
         "is one with no file for the preset's channels; a missing role gets the\n"
         "preset's value. A file named like a role that is not a regular file\n"
         "fails its set. The dry run lists the images that match no role.\n"
         "Temporary files left by a killed run are removed by the next one.\n"
         "\n"
         "Exit status: 0 every set packed or up to date; 1 a set failed or was skipped\n"
         "(the others are still done), no set was found, or a folder cannot be read;\n"
         "2 usage error.\n";
}

BatchParse parse_batch_args(std::span<const std::string_view> args, const StudioLookup& studio) {
  BatchParse result;
  BatchArgs& out = result.args;
  std::optional<std::string> preset, templ, depth, size, jobs, shard, report, require;
  bool print_config = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      out.dirs.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help") return {BatchAction::Help, {}, {}};
    bool* flag = nullptr;
    if (arg == "--dry-run") flag = &out.dry_run;
    else if (arg == "--force") flag = &out.force;
    else if (arg == "--overwrite") flag = &out.overwrite;
    else if (arg == "--strict") flag = &out.strict;
    else if (arg == "--print-config") flag = &print_config;
    else if (arg == "--watch") flag = &out.watch;
    else if (arg == "--quiet") flag = &out.quiet;
    if (flag) {
      *flag = true;
      continue;
    }
    std::optional<std::string>* slot = nullptr;
    if (arg == "--preset") slot = &preset;
    else if (arg == "--out") slot = &templ;
    else if (arg == "--depth") slot = &depth;
    else if (arg == "-s") slot = &size;
    else if (arg == "--jobs") slot = &jobs;
    else if (arg == "--shard") slot = &shard;
    else if (arg == "--report") slot = &report;
    else if (arg == "--require") slot = &require;
    else if (arg == "--config") slot = &out.config;
    if (!slot) return usage_error("unknown option " + std::string(arg));
    if (i + 1 >= args.size()) return usage_error("option " + std::string(arg) + " needs a value");
    if (slot->has_value()) return usage_error("option " + std::string(arg) + " given twice");
    *slot = std::string(args[++i]);
  }

  if (out.dirs.empty() && !(print_config && out.config)) return usage_error("no folder given");
  StudioDefaults defaults;
  if (studio) {
    auto found = studio(out.dirs, out.config);
    if (const auto* why = std::get_if<std::string>(&found)) {
      BatchParse refused = usage_error(*why);
      refused.show_usage = false;
      return refused;
    }
    defaults = std::get<StudioDefaults>(std::move(found));
  }
  if (print_config) {
    if (out.watch || out.dry_run) return usage_error("--print-config prints the rules only");
    result.action = BatchAction::PrintConfig;
    return result;
  }
  if (out.watch && out.dry_run) return usage_error("--watch packs what changes; it does not go with --dry-run");
  if (!preset) preset = defaults.preset;
  if (!preset) return usage_error("missing --preset NAME (or batch.preset in the studio file)");
  out.preset = engine::find_preset(*preset);
  if (!out.preset) return usage_error("unknown preset " + *preset + "; known are " + preset_names());

  if (!templ) templ = defaults.out;
  if (templ) out.out_template = *templ;
  const auto parsed = OutputTemplate::parse(out.out_template);
  if (const auto* why = std::get_if<std::string>(&parsed)) return usage_error(*why);
  image::Format format{};
  try {
    format = image::format_for_path(out.out_template);
  } catch (const image::ImageError&) {
    return usage_error("the output template must end in " + image::listed(image::TYPES, "or") + ": " +
                       out.out_template);
  }
  const image::FormatRow& written = image::row_of(format);

  if (depth) {
    if (*depth == "8") out.settings.depth = 8;
    else if (*depth == "16") out.settings.depth = 16;
    else return usage_error("--depth takes 8 or 16: " + *depth);
    if (out.settings.depth == 16 && !written.sixteen_bits) {
      return usage_error("--depth 16 needs a " + image::listed(image::SIXTEEN_BIT_ENDINGS.span(), "or") + " output");
    }
  }
  if (out.preset->has_alpha() && !written.alpha) {
    return usage_error("the preset " + std::string(out.preset->name) + " has an alpha channel, which " +
                       std::string(written.name) + " cannot hold");
  }
  if (size) {
    const auto size_option = cli::parse_size_option(*size);
    if (!size_option) {
      std::string accepted = "default";
      for (const std::string& s : cli::size_option_names()) accepted += ", " + s;
      return usage_error("unknown size " + *size + "; accepted are " + accepted);
    }
    out.settings.size = *size_option;
  }
  if (jobs) {
    int n = 0;
    const auto [end, ec] = std::from_chars(jobs->data(), jobs->data() + jobs->size(), n);
    if (ec != std::errc() || end != jobs->data() + jobs->size() || n < 1) {
      return usage_error("--jobs takes a whole number from 1: " + *jobs);
    }
    out.jobs = n;
  }
  if (shard) {
    const auto s = parse_shard(*shard);
    if (!s) return usage_error("--shard takes K/N with 1 <= K <= N: " + *shard);
    out.shard = *s;
  }
  if (require) {
    for (std::size_t at = 0; at <= require->size();) {
      const std::size_t comma = std::min(require->find(',', at), require->size());
      const std::string_view name = std::string_view(*require).substr(at, comma - at);
      const auto role = role_for_alias(name);
      if (!role) return usage_error("--require takes roles separated by commas: " + std::string(name));
      out.required.push_back(*role);
      at = comma + 1;
    }
  }
  out.report = report;
  result.action = BatchAction::Run;
  return result;
}

}  // namespace varnello::batch
