#include "cli/pack_command.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "batch/batch.h"
#include "cli/messages.h"
#include "cli/pack_args.h"
#include "cli/split_command.h"
#include "cli/studio_presets.h"
#include "image/codec.h"
#include "image/endings.h"
#include "image/wide.h"
#include "pack/page_job.h"
#include "pack/preset_job.h"
#include "pack/runner.h"
#include "rules/slot_rules.h"
#include "varnello/version.h"

namespace varnello::cli {

namespace {

using pack::SourceSpec;

class Command {
 public:
  Command(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int run(std::span<const std::string_view> args) {
    const ParseResult parsed = parse_pack_args(args, studio_presets);
    switch (parsed.action) {
      case Action::Help: out_ << usage_text(); return 0;
      case Action::Version: out_ << "varnello-pack " VARNELLO_VERSION "\n"; return 0;
      case Action::ListPresets: out_ << presets_text(parsed.args.studio); return 0;
      case Action::ListPresetNames:
        for (const engine::Preset& p : engine::presets()) out_ << p.name << "\n";
        if (parsed.args.studio) {
          for (const engine::Preset& p : *parsed.args.studio) out_ << p.name << "\n";
        }
        return 0;
      case Action::UsageError: return usage(parsed.error);
      case Action::Run: break;
    }
    return dispatch(parsed.args);
  }

 private:
  std::ostream& out_;
  std::ostream& err_;

  int fail(std::string_view why) {
    err_ << failure_text(PACK_COMMAND, why);
    return 1;
  }

  int usage(const std::string& why) {
    err_ << usage_error_text(PACK_COMMAND, why);
    return 2;
  }

  // A failed job: the image layer's texts name the file; a colour model
  // the plain packing refuses also says what it takes.
  int fail(const pack::PackError& e, pack::Readers readers) {
    if (e.stage() == pack::PackError::Stage::Input && readers == pack::Readers::Page && e.cause()) {
      try {
        std::rethrow_exception(e.cause());
      } catch (const std::exception& cause) {
        if (rules::is_model_refusal(cause)) return fail(plain_model_refusal(cause.what()));
      }
    }
    if (e.stage() == pack::PackError::Stage::Output) return fail(write_failure(e.what()));
    return fail(read_failure(e.what()));
  }

  // Every file's ending before anything is decoded, in channel order.
  int refuse_file_types(const pack::PackJob& job, const std::string& output) {
    const std::span<const std::string_view> endings =
        job.readers == pack::Readers::Page ? std::span<const std::string_view>(image::TYPES) : image::PACK_INPUT_ENDINGS.span();
    for (const SourceSpec& s : job.channels) {
      if (s.kind != SourceSpec::Kind::File && s.kind != SourceSpec::Kind::FileChannel && s.kind != SourceSpec::Kind::Normal) {
        continue;
      }
      const std::string name = s.file.string();
      const auto is_ending = [&](std::string_view e) { return name.ends_with(e); };
      if (std::none_of(endings.begin(), endings.end(), is_ending)) return fail(unread_file_type(name, endings));
    }
    if (!image::has_accepted_ending(output) && !image::is_gpu_output(output)) return fail(unwritten_file_type(output));
    return 0;
  }

  // `words`: whose refusals a failure is reported as (the plain packing's
  // for the page's command lines, whatever readers they take).
  int run_job(const pack::PackJob& job, const std::string& output, pack::Readers words) {
    if (const int refused = refuse_file_types(job, output)) return refused;
    try {
      const pack::JobReport report = pack::run_job(job, output);
      for (const auto& [file, count] : report.clipped) {
        err_ << "varnello-pack: note: '" << file.string() << "': " << count << " floating-point sample"
             << (count == 1 ? "" : "s") << " outside " << job.range.lo << ".." << job.range.hi << " clipped\n";
      }
    } catch (const pack::PackError& e) {
      return fail(e, words);
    }
    return 0;
  }

  // A file the page does not read (16-bit, float, OpenEXR): the plain
  // command line reads it with varnello-pack's readers.
  static bool beyond_the_page(const std::string& file) {
    if (image::WIDE_ONLY_ENDINGS.ends(file)) return true;
    try {
      return image::probe_input(file).bytes_per_sample != 1;
    } catch (const std::exception&) {
      return false;  // the page's road says what is wrong with it
    }
  }

  // Plain files in R, G, B and none of the recipe options: the page's own
  // packing, its refusals included.
  int run_plain(const PackArgs& args) {
    std::array<std::optional<std::filesystem::path>, 3> files;
    std::array<bool, 3> white{};
    for (std::size_t c = 0; c < 3; ++c) {
      if (args.inputs[c]) files[c] = *args.inputs[c];
      white[c] = args.switches[c] == 1;
    }
    pack::PackJob job = pack::slots_job(files, white, args.size);
    // The page's sources keep the page's readers, byte for byte; any other
    // source takes every reader, each 8-bit file still read as the page does.
    bool wide = false;
    for (const std::optional<std::string>& f : args.inputs) {
      if (!f) continue;
      if (beyond_the_page(*f)) {
        wide = true;
      } else if (!image::has_accepted_ending(*f)) {
        // The page's files keep the page's endings.
        return fail(unread_file_type(*f, image::TYPES));
      }
    }
    if (wide) job.readers = pack::Readers::All;
    return run_job(job, args.output, pack::Readers::Page);
  }

  // The command line as a job: the preset's slots or the channel options,
  // then the channel options over the preset's slots, then --invert.
  static pack::PackJob job_of(const PackArgs& args, const std::array<std::optional<SourceSpec>, 4>& sources) {
    pack::PackJob job;
    const int depth = args.depth.value_or(8);
    if (args.preset) {
      std::map<engine::Role, std::filesystem::path> files(args.roles.begin(), args.roles.end());
      pack::PackOptions options;
      options.depth = depth;
      options.size = args.size;
      options.flip_green = args.flip_normal_role;
      options.gpu = args.gpu;
      job = pack::preset_job(*args.preset, files, options);
    } else {
      job.depth = depth;
      job.size = args.size;
      job.channels.resize(3);
      for (std::size_t c = 0; c < 3; ++c) job.channels[c].white = args.switches[c] == 1;
    }
    for (std::size_t c = 0; c < 4; ++c) {
      if (!sources[c]) continue;
      if (c == 3 && job.channels.size() == 3) job.channels.emplace_back();
      job.channels[c] = *sources[c];
    }
    for (std::size_t c = 0; c < job.channels.size(); ++c) {
      if (args.invert[c]) job.channels[c].invert = !job.channels[c].invert;
      if (args.flip_green[c]) job.channels[c].flip_green = true;
    }
    job.range = args.range.value_or(image::FloatScale{});
    job.max_size = args.max_size;
    if (!args.preset) job.gpu = args.gpu;
    // A normal's channel given another source holds no normal any more.
    if (const auto& xy = job.gpu.normal_xy; xy && (sources[static_cast<std::size_t>((*xy)[0])] || sources[static_cast<std::size_t>((*xy)[1])])) {
      job.gpu.normal_xy.reset();
    }
    return job;
  }

  // --flip-green names output channels whose sources are a normal map's
  // components; "normal" needs a preset that reads the normal role.
  static std::optional<std::string> flip_error(const PackArgs& args, const pack::PackJob& job) {
    constexpr std::string_view letters = "rgba";
    for (std::size_t c = 0; c < 4; ++c) {
      if (!args.flip_green[c]) continue;
      if (c >= job.channels.size() || job.channels[c].kind != SourceSpec::Kind::Normal) {
        return "--flip-green " + std::string(1, letters[c]) +
               ": that channel's source is no normal map component (FILE:x, FILE:y or FILE:z)";
      }
    }
    if (args.flip_normal_role && !(args.preset && args.preset->holds(engine::Role::Normal))) {
      return "--flip-green normal needs a preset with a normal slot (hdrp-detail)";
    }
    return std::nullopt;
  }

  int run_recipe(const pack::PackJob& job, const PackArgs& args) {
    if (const auto why = flip_error(args, job)) return usage(*why);
    return run_job(job, args.output, job.readers);
  }

  // Plain files and no recipe option: the page's packing; anything more is
  // a recipe.
  int dispatch(const PackArgs& args) {
    const int depth = args.depth.value_or(8);
    std::array<std::optional<SourceSpec>, 4> sources;
    bool plain = !args.uses_recipe_options();
    try {
      for (std::size_t c = 0; c < 4; ++c) {
        const std::optional<std::string>& text = c < 3 ? args.inputs[c] : args.alpha;
        if (!text) continue;
        sources[c] = parse_source(*text, depth);
        if (sources[c]->kind != SourceSpec::Kind::File) plain = false;
      }
    } catch (const std::invalid_argument& e) {
      return usage(e.what());
    }
    if (plain) return run_plain(args);
    return run_recipe(job_of(args, sources), args);
  }
};

}  // namespace

int run_pack_command(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && args.front() == "split") {
    try {
      return run_split_command(args.subspan(1), out, err);
    } catch (const std::exception& e) {
      err << failure_text("varnello-pack split", e.what());
      return 1;
    }
  }
  if (!args.empty() && args.front() == "batch") {
    try {
      return batch::run_batch(args.subspan(1), out, err);
    } catch (const std::exception& e) {
      err << failure_text(BATCH_COMMAND, e.what());
      return 1;
    }
  }
  try {
    return Command(out, err).run(args);
  } catch (const std::exception& e) {
    err << failure_text(PACK_COMMAND, e.what());
    return 1;
  }
}

}  // namespace varnello::cli
