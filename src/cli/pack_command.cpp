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
#include "image/codec.h"
#include "image/endings.h"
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
    const ParseResult parsed = parse_pack_args(args);
    switch (parsed.action) {
      case Action::Help: out_ << usage_text(); return 0;
      case Action::Version: out_ << "varnello-pack " VARNELLO_VERSION "\n"; return 0;
      case Action::ListPresets: out_ << presets_text(); return 0;
      case Action::ListPresetNames:
        for (const engine::Preset& p : engine::presets()) out_ << p.name << "\n";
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
      if (s.kind != SourceSpec::Kind::File && s.kind != SourceSpec::Kind::FileChannel) continue;
      const std::string name = s.file.string();
      const auto is_ending = [&](std::string_view e) { return name.ends_with(e); };
      if (std::none_of(endings.begin(), endings.end(), is_ending)) return fail(unread_file_type(name, endings));
    }
    if (!image::has_accepted_ending(output)) return fail(unwritten_file_type(output));
    return 0;
  }

  int run_job(const pack::PackJob& job, const std::string& output) {
    if (const int refused = refuse_file_types(job, output)) return refused;
    try {
      pack::run_job(job, output);
    } catch (const pack::PackError& e) {
      return fail(e, job.readers);
    }
    return 0;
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
    const pack::PackJob job = pack::slots_job(files, white, args.size);
    return run_job(job, args.output);
  }

  // The command line as a job: the preset's slots or the channel options,
  // then the channel options over the preset's slots, then --invert.
  static pack::PackJob job_of(const PackArgs& args, const std::array<std::optional<SourceSpec>, 4>& sources) {
    pack::PackJob job;
    const int depth = args.depth.value_or(8);
    if (args.preset) {
      std::map<engine::Role, std::filesystem::path> files(args.roles.begin(), args.roles.end());
      job = pack::preset_job(*args.preset, files, {depth, args.size});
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
    }
    return job;
  }

  int run_recipe(const pack::PackJob& job, const PackArgs& args) { return run_job(job, args.output); }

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
