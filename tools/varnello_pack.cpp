// varnello-pack: packs up to three images into the R, G and B channels of one
// image from the command line, with the same rules as the converter page;
// and builds maps from recipes and engine presets.
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "engine/packer.h"
#include "image/codec.h"
#include "image/endings.h"
#include "image/memory_budget.h"
#include "image/temporary_files.h"
#include "image/wide.h"
#include "rules/slot_rules.h"
#include "tools/load_sources.h"
#include "tools/pack_args.h"
#include "tools/pack_run.h"
#include "varnello/version.h"

namespace {

using varnello::Raster;
namespace image = varnello::image;
namespace tools = varnello::tools;
namespace rules = varnello::rules;

int fail(std::string_view title, std::string_view text) {
  std::cerr << title << ": " << text << "\n";
  return 1;
}

int fail(const rules::Warning& warning) { return fail(warning.title, warning.text); }

int run(const tools::PackArgs& args) {
  for (const auto& input : args.inputs) {
    if (!input) continue;
    if (const auto refusal = rules::source_refusal(*input)) return fail(*refusal);
  }
  try {
    image::format_for_path(args.output);
  } catch (const image::ImageError&) {
    return fail(rules::UNSUPPORTED_EXPORT);
  }

  // From the headers alone: sources that cannot be packed within the
  // memory budget are refused before any of them is decoded.
  image::PackPlan plan;
  try {
    std::array<std::filesystem::path, 3> paths;
    for (std::size_t i = 0; i < 3; ++i) paths[i] = args.inputs[i].value_or("");
    plan = image::check_pack_inputs(paths, args.resolution, true);
  } catch (const image::ImageError& e) {
    return fail(rules::loading_warning(e));
  }

  // Where the decodes would not fit in memory side by side they all run one
  // after another. Only the gray plane is packed: made while decoding, it is
  // all that is held.
  std::vector<std::filesystem::path> files;
  for (const auto& input : args.inputs) {
    if (input) files.push_back(*input);
  }
  std::vector<Raster> images;
  try {
    images = tools::load_sources(files, plan.side_by_side, [](const std::filesystem::path& f) { return image::load_gray(f); });
  } catch (const std::exception& e) {
    return fail(rules::loading_warning(e));
  }

  std::array<const Raster*, 3> channels{};
  for (std::size_t i = 0, next = 0; i < 3; ++i) channels[i] = args.inputs[i] ? &images[next++] : nullptr;
  // The packed image is never made whole: a PNG has its rows merged (and
  // resized along columns) piece by piece as it is encoded, from the
  // sources, which stay until it is written.
  const varnello::engine::MergedRows packed = varnello::engine::pack_rows(channels, args.switches, args.resolution);
  try {
    image::save_image(packed, args.output);
  } catch (const std::exception& e) {
    return fail(rules::SAVING_TITLE, e.what());
  }
  return 0;
}

int usage(const std::string& why) {
  std::cerr << "varnello-pack: " << why << "\n\n" << tools::usage_text();
  return 2;
}

// The command line as a job: the preset's slots or the channel options,
// then the channel options over the preset's slots, then --invert.
tools::PackJob job_of(const tools::PackArgs& args, const std::array<std::optional<tools::SourceSpec>, 4>& sources) {
  tools::PackJob job;
  const int depth = args.depth.value_or(8);
  if (args.preset) {
    std::map<varnello::engine::Role, std::filesystem::path> files(args.roles.begin(), args.roles.end());
    tools::PackOptions options{depth, "default"};
    job = tools::preset_job(*args.preset, files, options);
    job.resolution = args.resolution;
  } else {
    job.depth = depth;
    job.resolution = args.resolution;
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

int run_recipe(const tools::PackJob& job, const tools::PackArgs& args) {
  for (const tools::SourceSpec& s : job.channels) {
    if (s.kind != tools::SourceSpec::Kind::File && s.kind != tools::SourceSpec::Kind::FileChannel) continue;
    const std::string name = s.file.string();
    if (image::WIDE_ONLY_ENDINGS.ends(name)) continue;
    if (const auto refusal = rules::source_refusal(name)) return fail(*refusal);
  }
  try {
    if (!image::is_gpu_output(args.output)) image::format_for_path(args.output);
  } catch (const image::ImageError&) {
    return fail(rules::UNSUPPORTED_EXPORT);
  }
  try {
    tools::run_job(job, args.output);
  } catch (const tools::PackError& e) {
    switch (e.stage()) {
      case tools::PackError::Stage::FileType: return fail(rules::FILE_TYPE_TITLE, e.what());
      case tools::PackError::Stage::Input: return fail(rules::LOADING_TITLE, e.what());
      case tools::PackError::Stage::Output: return fail(rules::SAVING_TITLE, e.what());
    }
  }
  return 0;
}

// Plain files in R, G, B and none of the recipe options: the page's own
// packing, its refusals included; anything more is a recipe.
int dispatch(const tools::PackArgs& args) {
  const int depth = args.depth.value_or(8);
  std::array<std::optional<tools::SourceSpec>, 4> sources;
  bool plain = !args.uses_recipe_options();
  try {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::optional<std::string>& text = c < 3 ? args.inputs[c] : args.alpha;
      if (!text) continue;
      sources[c] = tools::parse_source(*text, depth);
      if (sources[c]->kind != tools::SourceSpec::Kind::File) plain = false;
    }
  } catch (const std::invalid_argument& e) {
    return usage(e.what());
  }
  if (plain) return run(args);
  return run_recipe(job_of(args, sources), args);
}

}  // namespace

int main(int argc, char** argv) {
  image::remove_temporaries_on_signals();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args.front() == "batch") {
    try {
      return varnello::batch::run_batch(std::span(args).subspan(1), std::cout, std::cerr);
    } catch (const std::exception& e) {
      std::cerr << "varnello-pack batch: " << e.what() << "\n";
      return 1;
    }
  }
  const tools::ParseResult parsed = tools::parse_pack_args(args);
  switch (parsed.action) {
    case tools::Action::Help:
      std::cout << tools::usage_text();
      return 0;
    case tools::Action::Version:
      std::cout << "varnello-pack " VARNELLO_VERSION "\n";
      return 0;
    case tools::Action::ListPresets:
      std::cout << tools::presets_text();
      return 0;
    case tools::Action::UsageError:
      std::cerr << "varnello-pack: " << parsed.error << "\n\n" << tools::usage_text();
      return 2;
    case tools::Action::Run:
      break;
  }
  try {
    return dispatch(parsed.args);
  } catch (const std::exception& e) {
    std::cerr << "varnello-pack: " << e.what() << "\n";
    return 1;
  }
}
