#include "cli/pack_command.h"

#include <array>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "batch/batch.h"
#include "cli/pack_args.h"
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
    const ParseResult parsed = parse_pack_args(args);
    switch (parsed.action) {
      case Action::Help: out_ << usage_text(); return 0;
      case Action::Version: out_ << "varnello-pack " VARNELLO_VERSION "\n"; return 0;
      case Action::ListPresets: out_ << presets_text(); return 0;
      case Action::UsageError: return usage(parsed.error);
      case Action::Run: break;
    }
    return dispatch(parsed.args);
  }

 private:
  std::ostream& out_;
  std::ostream& err_;

  int fail(std::string_view title, std::string_view text) {
    err_ << title << ": " << text << "\n";
    return 1;
  }
  int fail(const rules::Warning& warning) { return fail(warning.title, warning.text); }

  int usage(const std::string& why) {
    err_ << "varnello-pack: " << why << "\n\n" << usage_text();
    return 2;
  }

  // A failed job in the page's words: a file's type, a source that could not
  // be read (with the page's readers, a refused colour model as the page
  // warns of it), the saving.
  int fail(const pack::PackError& e, pack::Readers readers) {
    switch (e.stage()) {
      case pack::PackError::Stage::FileType: return fail(rules::FILE_TYPE_TITLE, e.what());
      case pack::PackError::Stage::Input:
        if (readers == pack::Readers::Page && e.cause()) {
          try {
            std::rethrow_exception(e.cause());
          } catch (const std::exception& cause) {
            return fail(rules::loading_warning(cause));
          }
        }
        return fail(rules::LOADING_TITLE, e.what());
      case pack::PackError::Stage::Output: return fail(rules::SAVING_TITLE, e.what());
    }
    return 1;
  }

  int run_job(const pack::PackJob& job, const std::string& output) {
    try {
      if (!image::is_gpu_output(output)) image::format_for_path(output);
    } catch (const image::ImageError&) {
      return fail(rules::UNSUPPORTED_EXPORT);
    }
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
    for (const auto& input : args.inputs) {
      if (!input) continue;
      if (const auto refusal = rules::source_refusal(*input)) return fail(*refusal);
    }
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
    job.gpu = args.gpu;
    return job;
  }

  int run_recipe(const pack::PackJob& job, const PackArgs& args) {
    for (const SourceSpec& s : job.channels) {
      if (s.kind != SourceSpec::Kind::File && s.kind != SourceSpec::Kind::FileChannel) continue;
      const std::string name = s.file.string();
      if (image::WIDE_ONLY_ENDINGS.ends(name)) continue;
      if (const auto refusal = rules::source_refusal(name)) return fail(*refusal);
    }
    return run_job(job, args.output);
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
  if (!args.empty() && args.front() == "batch") {
    try {
      return batch::run_batch(args.subspan(1), out, err);
    } catch (const std::exception& e) {
      err << "varnello-pack batch: " << e.what() << "\n";
      return 1;
    }
  }
  try {
    return Command(out, err).run(args);
  } catch (const std::exception& e) {
    err << "varnello-pack: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace varnello::cli
