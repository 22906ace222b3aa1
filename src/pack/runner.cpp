/*
 * Turns a job into a map and the map into a file. A run checks the job and the file endings, plans
 * memory from the files' headers, and only then decodes, merges and saves. The list from files_of
 * ties the steps together: recipe inputs, probed sources, decoded inputs and clipped counts use
 * positions in it, so they must be built from the same list. A GPU-ready output can instead be
 * encoded while its sources are still being read.
 */
#include "pack/runner.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <exception>
#include <optional>
#include <system_error>

#include "engine/packer.h"
#include "engine/parallel.h"
#include "engine/recipe.h"
#include "gpu/gpu_file.h"
#include "image/endings.h"
#include "image/formats.h"
#include "image/wide.h"
#include "pack/inputs_as_decoded.h"
#include "pack/load_sources.h"
#include "image/codec.h"
#include "pack/memory_plan.h"
#include "pack/preset_job.h"

namespace varnello::pack {

namespace fs = std::filesystem;
using Kind = SourceSpec::Kind;

namespace {

constexpr std::string_view CHANNEL_LETTERS = "rgba";

bool is_file(const SourceSpec& s) {
  return s.kind == Kind::File || s.kind == Kind::FileChannel || s.kind == Kind::Normal;
}

bool readable_ending(const PackJob& job, const fs::path& file) {
  const std::string name = file.string();
  return job.readers == Readers::Page ? image::has_accepted_ending(name) : image::has_pack_input_ending(name);
}

std::string describe(const fs::path& path) {
  std::string text(1, '\'');
  text += path.string();
  text += '\'';
  return text;
}

// Files of which every use is their whole gray value: read straight to gray.
bool only_gray(const PackJob& job, const fs::path& file) {
  // One FileChannel or Normal use is enough to answer false: a file used whole in one slot and for
  // its green channel in another is decoded with its channels, and both slots share that one
  // input.
  return std::none_of(job.channels.begin(), job.channels.end(),
                      [&](const SourceSpec& s) { return s.kind != Kind::File && is_file(s) && s.file == file; });
}

// Adds one source per slot in slot order, so channel i of the recipe is channel i of the map.
// files must be files_of(job), since inputs are named by index.
engine::Recipe recipe_of(const PackJob& job, const std::vector<fs::path>& files) {
  engine::Recipe recipe;
  recipe.depth = job.depth;
  recipe.size = job.size;
  recipe.max_side = job.max_size;
  for (const SourceSpec& s : job.channels) {
    engine::ChannelSource c;
    c.invert = s.invert;
    switch (s.kind) {
      case Kind::Empty:
        c.kind = engine::ChannelSource::Kind::Empty;
        c.white = s.white;
        break;
      case Kind::Constant:
        c.kind = engine::ChannelSource::Kind::Constant;
        c.value = s.value;
        break;
      case Kind::File:
      case Kind::FileChannel:
      case Kind::Normal:
        c.kind = s.kind == Kind::File          ? engine::ChannelSource::Kind::Gray
                 : s.kind == Kind::FileChannel ? engine::ChannelSource::Kind::Channel
                                               : engine::ChannelSource::Kind::Normal;
        c.flip_green = s.flip_green;
        // For slots reading a, b and a again, files is {a, b} and the third slot gets input 0.
        c.input = static_cast<std::size_t>(std::find(files.begin(), files.end(), s.file) - files.begin());
        c.channel = s.channel;
        break;
    }
    recipe.channels.push_back(c);
  }
  return recipe;
}

void check_job(const PackJob& job) {
  if (job.channels.size() != 3 && job.channels.size() != 4) throw std::invalid_argument("a map has 3 or 4 channels");
  if (job.depth != 8 && job.depth != 16) throw std::invalid_argument("the depth is 8 or 16 bits");
  // Written as a negated less-than so that equal bounds are refused, and a NaN bound too, since
  // comparing with NaN is false.
  if (!(job.range.lo < job.range.hi)) throw std::invalid_argument("a float range runs from a lower to a higher value");
  if (job.max_size && *job.max_size < 1) throw std::invalid_argument("a maximum size is 1 or more");
}

}  // namespace

std::vector<fs::path> files_of(const PackJob& job) {
  std::vector<fs::path> files;
  for (const SourceSpec& s : job.channels) {
    // Keeps the order of first use and drops repeats, so slots reading b, a, b give {b, a} and
    // each file is decoded once.
    if (is_file(s) && std::find(files.begin(), files.end(), s.file) == files.end()) files.push_back(s.file);
  }
  return files;
}

namespace {

// The job's memory plan from its files' headers, over the pack budget
// refused (image::ImageError). The page's readers take the page's slots.
// What writing `out` costs, a GPU-ready file's levels included.
PackOutput gpu_output(const PackJob& job, const fs::path& out) {
  PackOutput output = output_for(out, job.depth, static_cast<int>(job.channels.size()));
  // Taken from gpu_settings rather than job.gpu, so the plan reckons with the same used_channels
  // that the save is given.
  if (const auto container = gpu::container_for_path(out.string())) output.gpu = PackOutput::Gpu{*container, gpu_settings(job)};
  return output;
}

MemoryPlan plan_job(const PackJob& job, const std::vector<fs::path>& files, const fs::path& out) {
  if (job.readers == Readers::Page) {
    std::array<fs::path, 3> paths;
    for (std::size_t c = 0; c < 3 && c < job.channels.size(); ++c) {
      if (is_file(job.channels[c])) paths[c] = job.channels[c].file;
    }
    return check_pack_inputs(paths, job.size, true, out);
  }
  std::vector<ProbedSource> sources;
  std::string names;
  for (const fs::path& f : files) {
    // Probed with the same only_gray answer that load_inputs decodes by, so that the plan counts
    // the kind of image that will be held. The order follows files because the recipe refers to
    // sources by index.
    sources.push_back(probe_source(f, only_gray(job, f)));
    names += names.empty() ? "" : ", ";
    names += describe(f);
  }
  const MemoryPlan plan =
      plan_memory(recipe_of(job, files), sources, gpu_output(job, out));
  admit(plan, names);
  return plan;
}

// The job's files decoded, in files_of order, within its memory plan: one
// after another when they would not fit side by side. The page's readers
// decode straight to gray.
std::vector<engine::Input> load_inputs(const PackJob& job, const std::vector<fs::path>& files, Decoding decoding,
                                       const MemoryPlan& plan, std::vector<std::uint64_t>& clipped) {
  // Sized before any return, because run_job reads clipped[i] for every file. The page's readers
  // leave the counts at zero.
  clipped.assign(files.size(), 0);
  if (job.readers == Readers::Page) {
    std::vector<Raster> gray =
        load_sources(files, plan.side_by_side, [](const fs::path& f) { return image::load_gray(f); });
    return {std::make_move_iterator(gray.begin()), std::make_move_iterator(gray.end())};
  }
  const auto load = [&](const fs::path& f) {
    // Each file counts into its own element, so loads running at the same time share no counter;
    // clipped must not be resized while they run.
    std::uint64_t* count = &clipped[static_cast<std::size_t>(std::find(files.begin(), files.end(), f) - files.begin())];
    return only_gray(job, f) ? image::load_gray_input(f, job.range, count) : image::load_input(f, job.range, count);
  };
  if (decoding == Decoding::Concurrently) return load_sources(files, plan.side_by_side, load);
  std::vector<std::optional<engine::Input>> decoded(files.size());
  std::vector<std::exception_ptr> errors(files.size());
  const auto decode = [&](std::ptrdiff_t item) {
    const auto i = static_cast<std::size_t>(item);
    // A failure is stored in the file's own place instead of leaving the loop, so the remaining
    // files are still decoded before it is thrown.
    try {
      decoded[i] = load(files[i]);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  if (plan.side_by_side) {
    engine::parallel_each(static_cast<std::ptrdiff_t>(files.size()), 0, decode);
  } else {
    for (std::size_t i = 0; i < files.size(); ++i) decode(static_cast<std::ptrdiff_t>(i));
  }
  // Has to come before the values are taken: a file that failed left its optional empty, and
  // dereferencing that is undefined.
  rethrow_first(errors);
  std::vector<engine::Input> inputs;
  for (auto& d : decoded) inputs.push_back(std::move(*d));
  return inputs;
}

}  // namespace

engine::PackedRows make_map(const PackJob& job, std::span<const engine::Input* const> inputs) {
  const std::vector<fs::path> files = files_of(job);
  try {
    check_job(job);
    if (inputs.size() != files.size()) throw std::invalid_argument("a job's inputs are its files, one each");
  } catch (const std::invalid_argument& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  for (const SourceSpec& s : job.channels) {
    if (s.kind != Kind::FileChannel) continue;
    const auto at = static_cast<std::size_t>(std::find(files.begin(), files.end(), s.file) - files.begin());
    // Checked here so that the message can name the file and the letter: channel 3 missing from
    // x.png reads 'x.png' has no a channel.
    if (!engine::has_channel(*inputs[at], s.channel)) {
      throw PackError(PackError::Stage::Input, describe(s.file) + " has no " + std::string(1, CHANNEL_LETTERS[s.channel]) +
                                                   " channel");
    }
  }
  try {
    return engine::run_recipe_rows(recipe_of(job, files), inputs);
  } catch (const std::invalid_argument& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
}

void save_map(const engine::PackedRows& map, const fs::path& out, const gpu::GpuSettings& gpu) {
  if (const auto* rows = std::get_if<engine::MergedRows>(&map)) return image::save_packed(*rows, out, gpu);
  image::save_packed(std::get<engine::WideImage>(map), out, gpu);
}

void save_map(const engine::RowSource& map, const fs::path& out, const gpu::GpuSettings& gpu) {
  image::save_packed(map, out, gpu);
}

int used_channels(const PackJob& job) {
  int used = 0;
  for (std::size_t c = 0; c < job.channels.size(); ++c) {
    const SourceSpec& s = job.channels[c];
    // The count runs to the last slot in use, so gaps before it are included: File, Empty,
    // Constant, Empty gives 3. An Empty slot that is white or inverted counts as used, and a map
    // of plain Empty slots gives 0.
    if (s.kind != SourceSpec::Kind::Empty || s.white || s.invert) used = static_cast<int>(c) + 1;
  }
  return used;
}

gpu::GpuSettings gpu_settings(const PackJob& job) {
  gpu::GpuSettings g = job.gpu;
  g.used_channels = used_channels(job);
  return g;
}

namespace {

// A GPU-ready file's blocks are encoded on every core from the top of the
// map while its sources' bottoms are still being read, when the sources
// are decoded side by side anyway.
bool as_decoded(const PackJob& job, const MemoryPlan& plan, Decoding decoding, const fs::path& out) {
  return job.readers == Readers::All && decoding == Decoding::Concurrently && plan.side_by_side &&
         gpu::container_for_path(out.string()).has_value();
}

// What a GPU-ready file holds beside the sources it is made from as they
// are read: the map whole when levels are filtered from it, the levels and
// what filtering them holds.
std::function<std::uint64_t(Size)> beside_the_sources(const PackJob& job, const fs::path& out) {
  // The container is dereferenced unchecked, so out must have a GPU-ready ending, which as_decoded
  // has established. Everything is captured by value, leaving the function independent of job and
  // out.
  return [settings = gpu_settings(job), container = *gpu::container_for_path(out.string()),
          channels = static_cast<int>(job.channels.size())](Size map) {
    // One byte per channel: a 4096 x 4096 map with 4 channels and mips adds 67108864 bytes. The
    // factors are widened first because 32768 x 32768 x 4 no longer fits in 32 bits.
    const std::uint64_t whole = settings.mips ? static_cast<std::uint64_t>(map.width) * static_cast<std::uint64_t>(map.height) *
                                                    static_cast<std::uint64_t>(channels)
                                              : 0;
    return whole + gpu::gpu_file_memory(map, channels, container, settings);
  };
}

JobReport save_as_decoded(const PackJob& job, InputsAsDecoded& decodes, const fs::path& out, const gpu::GpuSettings& gpu) {
  std::vector<const engine::Input*> view;
  for (const engine::Input& in : decodes.inputs()) view.push_back(&in);
  const engine::PackedRows map = make_map(job, view);
  const RowsAsDecoded rows(std::get<engine::MergedRows>(map), decodes);
  // A source's failure is the input's, whatever the save made of it.
  const auto sources_failed = [&] {
    try {
      decodes.finish();
    } catch (const std::exception& e) {
      throw PackError(PackError::Stage::Input, e.what(), std::current_exception());
    }
  };
  try {
    save_map(rows, out, gpu);
  } catch (const std::exception& e) {
    // Asked first so that a source's failure is thrown in place of the save's error; only when
    // finish() reports nothing does the Output error follow.
    sources_failed();
    throw PackError(PackError::Stage::Output, e.what(), std::current_exception());
  } catch (const InputsAsDecoded::Failed&) {
    sources_failed();
    throw;
  }
  // Asked after a good save too, so a source failure that the save did not meet still fails the
  // job.
  sources_failed();
  return {};
}

}  // namespace

JobReport run_job(const PackJob& job, const fs::path& out, Decoding decoding) {
  try {
    check_job(job);
  } catch (const std::invalid_argument& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  const std::vector<fs::path> files = files_of(job);
  for (const fs::path& f : files) {
    if (!readable_ending(job, f)) {
      throw PackError(PackError::Stage::FileType, describe(f) + ": this file type is not supported");
    }
  }
  const gpu::GpuSettings gpu = gpu_settings(job);
  try {
    if (const auto container = gpu::container_for_path(out.string())) {
      if (auto why = gpu::gpu_mismatch(gpu, *container)) throw image::ImageError(*why);
    } else {
      // Called only for its exception: an ending it does not know is refused here, before any
      // source is opened.
      image::format_for_path(out);
    }
  } catch (const image::ImageError& e) {
    throw PackError(PackError::Stage::Output, e.what());
  }

  // Refused before anything is decoded.
  std::vector<engine::Input> inputs;
  std::vector<std::uint64_t> clipped;
  try {
    const MemoryPlan plan = plan_job(job, files, out);
    if (as_decoded(job, plan, decoding, out)) {
      // When start returns nothing, control falls through to the ordinary decoding below.
      if (auto decodes = InputsAsDecoded::start(files, recipe_of(job, files), beside_the_sources(job, out))) {
        return save_as_decoded(job, *decodes, out, gpu);
      }
    }
    inputs = load_inputs(job, files, decoding, plan, clipped);
  } catch (const PackError&) {
    // save_as_decoded has already chosen a stage; without this handler an Output failure would be
    // relabelled Input by the next one.
    throw;
  } catch (const std::exception& e) {
    throw PackError(PackError::Stage::Input, e.what(), std::current_exception());
  }
  std::vector<const engine::Input*> view;
  for (const auto& in : inputs) view.push_back(&in);
  // Optional so that the map can be dropped ahead of the sources it points into.
  std::optional<engine::PackedRows> map(make_map(job, view));
  try {
    if (std::holds_alternative<engine::WideImage>(*map)) {
      // A 16-bit map is made whole: the sources are not needed for writing it.
      inputs.clear();
      save_map(*map, out, gpu);
    } else if (output_for(out, job.depth, static_cast<int>(job.channels.size())).streamed) {
      // An 8-bit map is merged from the sources as it is written.
      save_map(*map, out, gpu);
    } else {
      // Encoded whole: the map is made first, and the sources go before its file is.
      const Raster whole = engine::all_rows(std::get<engine::MergedRows>(*map));
      // The map goes before the inputs its rows refer to; whole holds the merged pixels by then.
      map.reset();
      inputs.clear();
      save_map(engine::RasterRows(whole), out, gpu);
    }
  } catch (const std::exception& e) {
    throw PackError(PackError::Stage::Output, e.what(), std::current_exception());
  }
  JobReport report;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (clipped[i] != 0) report.clipped.emplace_back(files[i], clipped[i]);
  }
  return report;
}

JobReport pack_preset(const engine::Preset& preset, const std::map<engine::Role, fs::path>& files,
                 const PackOptions& options, const fs::path& out) {
  PackJob job;
  try {
    job = preset_job(preset, files, options);
  } catch (const std::invalid_argument& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  // Outside the try, so a stage chosen by run_job reaches the caller unchanged.
  return run_job(job, out);
}

// Stops after the planning step of a run, before anything is decoded. Every failure counts as
// Input, a plan over the budget included.
std::uint64_t job_memory(const PackJob& job, const fs::path& out) {
  try {
    check_job(job);
    return plan_job(job, files_of(job), out).peak_bytes;
  } catch (const std::exception& e) {
    throw PackError(PackError::Stage::Input, e.what(), std::current_exception());
  }
}

}  // namespace varnello::pack
