/*
 * Turns the words after "batch" into a BatchArgs, or into one error text at the first rule broken,
 * and holds the help text. parse_batch_args splits the words by the rows of batch_option_rows,
 * asks the studio lookup for defaults, then checks the values one after another. The order
 * matters: the studio file must be read before the preset is looked up, and both the preset and
 * the output template must be settled before depth and alpha can be held against the file format.
 */
#include "batch/batch_args.h"

#include <algorithm>

#include <charconv>
#include <variant>

#include "cli/gpu_options.h"
#include "cli/messages.h"
#include "cli/preset_option.h"
#include "cli/size_option.h"
#include "engine/packer.h"
#include "image/codec.h"
#include "image/endings.h"
#include "image/formats.h"

namespace varnello::batch {

namespace {

// The action is left at BatchParse's own default, UsageError, and args stay at their defaults too:
// whatever had been parsed before the error is dropped.
BatchParse usage_error(std::string why) {
  BatchParse r;
  r.error = std::move(why);
  return r;
}


}  // namespace

// The preset names, the default template and the GPU format names are inserted from the code that
// defines them. The remaining text is written by hand, so a changed option, limit or exit status
// has to be changed here as well.
std::string batch_usage_text() {
  return "Usage: varnello-pack batch --preset NAME [OPTION...] DIR...\n"
         "       varnello-pack batch --print-config [--config FILE] DIR...\n"
         "Packs every texture set found under the folders with one preset.\n"
         "\n"
         "Sources:\n"
         "  DIR...            folders searched, with their subfolders. A file is in a\n"
         "                    set when its name ends in a separator (_ - . space) and\n"
         "                    a role's alias, in any case (ao, roughness, metallic,\n"
         "                    height, smoothness, detail, albedo, normal: man\n"
         "                    varnello-pack lists every alias), then maybe tokens\n"
         "                    (2k LOD0 v002) and a tile (.1001): rock_AO_2k.png is\n"
         "                    the set rock, packed to rock_ORM_2k.png; oak/ao.png\n"
         "                    the set oak. Any case of ending, .tif too.\n"
         "  --config FILE     the studio file (default: varnello-pack.toml in a folder\n"
         "                    given or above): aliases, short suffixes, tokens, defaults\n"
         "  --print-config    print the rules in force and where each came from\n"
         "  --require ROLES   a set with no file for one of these (ao,roughness) fails;\n"
         "  --strict          so does one whose maps differ in size\n"
         "\n"
         "Presets:\n"
         "  --preset NAME     the channel layout, in any letter case:\n"
         "                    " + cli::preset_names_text() + "\n"
         "  --from NAME       sets are packed maps of that preset (NAME_ORM.png with\n"
         "                    --from orm: ao, roughness and metallic), repacked\n"
         "\n"
         "Output:\n"
         "  --out TEMPLATE    default " + std::string(DEFAULT_OUTPUT_TEMPLATE) + "; {tokens}\n"
         "                    is what followed the role (_2k), {udim} the tile (.1001);\n"
         "                    the ending selects the format (.dds, .ktx2: GPU-ready)\n"
         "  --gpu FORMAT      for .dds or .ktx2, always UNORM (default bc7; astc only\n"
         "                    in .ktx2): " + gpu::gpu_format_names() + "\n"
         "  --mips full|none  a full mip chain (default) or the map alone\n"
         "  --zstd            .ktx2 levels supercompressed with zstd\n"
         "  --depth 8|16      bits per sample (default 8)\n"
         "  -s SIZE           default (the smallest input) or WxH up to 16384x16384\n"
         "  --max-size N      scaled down (never up) to fit N x N, the aspect kept\n"
         "  --dry-run         write nothing; show every set, its files, what is missing\n"
         "                    or ambiguous, its output, and the images matching no role\n"
         "  --force           rewrite every output the batch wrote, changed or not\n"
         "  --overwrite       also replace outputs it did not write or that changed\n"
         "  --jobs N          pack at most N sets at once (default: one per usable core)\n"
         "  --shard K/N       take only share K of N of the sets (stable across machines)\n"
         "  --report FILE     a JSON report of every set; - for standard output\n"
         "  --quiet           print failures only\n"
         "  --watch           then pack again what is saved, once saves settle (0.1 s)\n"
         "  -h, --help        show this text\n"
         "\n"
         "An output is rewritten only when an input, an option or the program changed\n"
         "(the record: .varnello-pack-manifest); one it did not write fails its set,\n"
         "never replaced. A set with two files for a role, or none for the preset, is\n"
         "skipped; a missing role gets the preset's value.\n"
         "\n"
         "Examples:\n"
         "  varnello-pack batch --preset orm textures/\n"
         "  varnello-pack batch --preset hdrp-mask --out '{dir}/{set}_mask.tga' a/ b/\n"
         "  varnello-pack batch --preset hdrp-mask --from orm textures/\n"
         "  varnello-pack batch --preset orm --dry-run --report - textures/ | jq .\n"
         "\n"
         "Exit status: 0 every set packed or up to date; 1 a set failed or was skipped,\n"
         "no set was found or a folder cannot be read; 2 usage error.\n";
}

// A row with true in second place takes a value; one without it is a bare flag. A new option needs
// its row here and a matching read in parse_batch_args, which asks for it by the same spelling.
std::vector<cli::OptionRow> batch_option_rows() {
  std::vector<cli::OptionRow> rows = {
      {"--help", false, "-h", true},
      {"--preset", true},
      {"--from", true},
      {"--max-size", true},
      {"--out", true},
      {"--depth", true},
      {"-s", true},
      {"--dry-run"},
      {"--force"},
      {"--overwrite"},
      {"--strict"},
      {"--require", true},
      {"--config", true},
      {"--print-config"},
      {"--watch"},
      {"--jobs", true},
      {"--shard", true},
      {"--report", true},
      {"--quiet"},
  };
  // The GPU options come from the shared table, and cli::read_gpu_options later picks their values
  // out of the same words, so they are not read by name in this file.
  for (cli::OptionRow& row : cli::gpu_option_rows()) rows.push_back(std::move(row));
  return rows;
}

// Values given on the command line win over the studio file's, which win over the built-in
// defaults. The action becomes Run only at the very end, so an early return through usage_error
// cannot be taken for a run.
BatchParse parse_batch_args(std::span<const std::string_view> args, const StudioLookup& studio) {
  BatchParse result;
  BatchArgs& out = result.args;
  const cli::ReadWords words = cli::read_options(batch_option_rows(), args);
  if (!words.error.empty()) return usage_error(words.error);
  // Answered before the folder and preset checks, so that --help works with nothing else on the
  // line.
  if (words.stopped_at == "--help") return {BatchAction::Help, {}, {}};
  // An absent option gives nullopt, which stays distinct from an option given with an empty value;
  // the fallbacks below test for absence only.
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    if (const std::string* v = words.value(name)) return *v;
    return std::nullopt;
  };
  std::optional<std::string> preset = text("--preset"), templ = text("--out");
  const std::optional<std::string> depth = text("--depth"), size = text("-s"), jobs = text("--jobs"),
                                   shard = text("--shard"), require = text("--require"), from = text("--from"),
                                   max_size = text("--max-size");
  out.dry_run = words.has("--dry-run");
  out.force = words.has("--force");
  out.overwrite = words.has("--overwrite");
  out.strict = words.has("--strict");
  out.quiet = words.has("--quiet");
  out.watch = words.has("--watch");
  out.config = text("--config");
  const bool print_config = words.has("--print-config");
  out.dirs = words.operands;

  // --print-config needs no folder when --config names the file, as there is then nothing to
  // search for from a folder.
  if (out.dirs.empty() && !(print_config && out.config)) return usage_error("no folder given");
  StudioDefaults defaults;
  // Runs ahead of the --print-config branch, so a studio file that is refused is a usage error
  // there too. An empty lookup leaves the defaults unset.
  if (studio) {
    auto found = studio(out.dirs, out.config);
    if (const auto* why = std::get_if<std::string>(&found)) return usage_error(*why);
    defaults = std::get<StudioDefaults>(std::move(found));
  }
  // Returns before the preset, depth, size and the other values are looked at: preset is still
  // null in this result, and a bad --depth beside --print-config goes unreported.
  if (print_config) {
    if (out.watch || out.dry_run) return usage_error("--print-config prints the rules only");
    result.action = BatchAction::PrintConfig;
    return result;
  }
  if (out.watch && out.dry_run) return usage_error("--watch packs what changes; it does not go with --dry-run");
  if (!preset) preset = defaults.preset;
  if (!preset) return usage_error("missing --preset NAME (or batch.preset in the studio file)");
  // Kept in the result because preset and from may point into these presets, while defaults ends
  // with this call.
  out.studio_presets = defaults.presets;
  // Only for the error texts, which can then name the studio's presets; an empty span when it has
  // none.
  const std::span<const Preset> studio_names =
      defaults.presets ? std::span<const Preset>(*defaults.presets) : std::span<const Preset>{};
  out.preset = cli::preset_named(*preset, defaults.presets);
  if (!out.preset) return usage_error(cli::unknown_preset(*preset, studio_names));
  if (from) {
    out.from = cli::preset_named(*from, defaults.presets);
    if (!out.from) return usage_error(cli::unknown_preset(*from, studio_names));
    // Compares addresses, so the sets are refused when both names lead to the same Preset object,
    // however each was spelled.
    if (out.from == out.preset) return usage_error("--from names the preset the sets are packed with");
    // A detail map's normal is split over two channels; it is not read back.
    if (out.from->holds(engine::Role::Normal)) return usage_error("--from takes a preset without a normal: " + *from);
    out.settings.packed = out.from;
  }
  if (max_size) {
    out.settings.max_size = cli::parse_max_size(*max_size);
    if (!out.settings.max_size) return usage_error("--max-size takes a side of 1 to 16384: " + *max_size);
  }

  // With neither the option nor a studio value, out_template keeps the default it was built with.
  if (!templ) templ = defaults.out;
  if (templ) out.out_template = *templ;
  // Parsed here only to refuse a malformed template early; the result carries the text, not the
  // parsed form.
  const auto parsed = OutputTemplate::parse(out.out_template);
  if (const auto* why = std::get_if<std::string>(&parsed)) return usage_error(*why);
  // A preset fills R, G and B, and A where it has one.
  if (auto why = cli::read_gpu_options(words, out.out_template, out.preset->has_alpha() ? 4 : 3, "template", out.settings.gpu)) {
    return usage_error(*why);
  }
  // True for a GPU container ending such as .dds or .ktx2. These are not image::Format files, so
  // the format lookup below is skipped and format keeps its zero value.
  const bool gpu_ready = gpu::container_for_path(out.out_template).has_value();
  image::Format format{};
  if (!gpu_ready) {
    try {
      // An ending it does not know is thrown as an ImageError, turned here into a usage error that
      // lists the accepted endings.
      format = image::format_for_path(out.out_template);
    } catch (const image::ImageError&) {
      return usage_error("the output template must end in " + image::listed(image::TYPES, "or") + ": " +
                         out.out_template);
    }
  }
  // For GPU output this row belongs to the placeholder format and means nothing, so each use of it
  // must be guarded by !gpu_ready.
  const image::FormatRow& written = image::row_of(format);

  // The option wins over the preset's own depth; with neither, PackOptions' default stands.
  if (depth) {
    if (*depth == "8") out.settings.depth = 8;
    else if (*depth == "16") out.settings.depth = 16;
    else return usage_error("--depth takes 8 or 16: " + *depth);
  } else if (out.preset->depth) {
    out.settings.depth = *out.preset->depth;
  }
  // Checked after both sources of the depth are merged, since a preset can ask for 16 bits without
  // any option. The message names whichever of the two asked.
  if (out.settings.depth == 16 && !gpu_ready && !written.sixteen_bits) {
    return usage_error((depth ? "--depth 16" : "the preset " + out.preset->name + "'s depth 16") + " needs a " +
                       image::listed(image::SIXTEEN_BIT_ENDINGS.span(), "or") + " output");
  }
  if (out.preset->has_alpha() && !gpu_ready && !written.alpha) {
    return usage_error("the preset " + std::string(out.preset->name) + " has an alpha channel, which " +
                       std::string(written.name) + " cannot hold");
  }
  if (size) {
    const auto size_value = cli::parse_size_option(*size);
    if (!size_value) return usage_error(cli::unknown_size(*size));
    out.settings.size = *size_value;
  }
  if (jobs) {
    int n = 0;
    const auto [end, ec] = std::from_chars(jobs->data(), jobs->data() + jobs->size(), n);
    // from_chars stops at the first character that is no digit, so comparing end catches "8x"; ec
    // catches an empty value and one too large for int, and n < 1 catches "0" and "-2". A leading
    // plus, as in "+4", is refused as well.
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
    // For "ao,roughness" (12 characters) the first pass finds the comma at 2 and takes "ao"; the
    // second starts at 3, finds none, takes the rest and sets at to 13, which ends the loop. The
    // <= lets the empty name after a trailing comma be looked up too, instead of being passed
    // over. A role named twice is stored twice.
    for (std::size_t at = 0; at <= require->size();) {
      const std::size_t comma = std::min(require->find(',', at), require->size());
      const std::string_view name = std::string_view(*require).substr(at, comma - at);
      const auto role = role_for_alias(name);
      if (!role) return usage_error("--require takes roles separated by commas: " + std::string(name));
      out.required.push_back(*role);
      at = comma + 1;
    }
  }
  out.report = text("--report");
  // Reached only once every check above has passed.
  result.action = BatchAction::Run;
  return result;
}

}  // namespace varnello::batch
