#include "pack/memory_plan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/packer.h"
#include "engine/parallel.h"
#include "image/formats.h"
#include "gpu/gpu_file.h"
#include "image/wide.h"

namespace varnello::pack {

namespace {

constexpr std::uint64_t MIB = 1ull << 20;
using engine::BLANK_SIZE;
using Kind = engine::ChannelSource::Kind;

// What the workers hold while they make the map's rows or encode its
// pieces (rows, filtered and deflated, and the resamplers' rows): 8 MiB
// each, for as many as a pack's loops take part in.
std::uint64_t workers_bytes() {
  return 8 * MIB * static_cast<std::uint64_t>(std::clamp(engine::worker_threads(), 1, 16));
}

std::uint64_t area(Size s) { return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height); }

bool kept_gray(const ProbedSource& s) { return s.as_gray && s.bytes_per_sample == 1; }

// Bytes a decoded source holds until the map is made.
std::uint64_t held_bytes(const ProbedSource& s) {
  return area(s.size) * (kept_gray(s) ? 1 : static_cast<std::uint64_t>(s.channels * s.bytes_per_sample));
}

// Bytes one decode needs on top of what it leaves behind: the file, the
// reader's buffers and, for a source made gray once decoded, its own model.
std::uint64_t decoding_bytes(const ProbedSource& s) {
  const bool whole_first = kept_gray(s) && !s.gray_while_decoding && s.channels != 1;
  return s.file_bytes + s.work_bytes + (whole_first ? area(s.size) * static_cast<std::uint64_t>(s.channels) : 0);
}

bool from_file(const engine::ChannelSource& c) {
  return c.kind == Kind::Gray || c.kind == Kind::Channel || c.kind == Kind::Normal;
}

// A normal map's component: its vectors as 16-bit X Y Z at the source's
// size and at the target's while resized, and the component made from them.
std::uint64_t normal_bytes(Size source, Size target) { return 6 * area(source) + 6 * area(target) + 2 * area(target); }

// What encoding a map of `map` bytes whole holds beside it: a file about as
// large, or a GPU-ready file's levels and filtered levels.
std::uint64_t encoded_bytes(std::uint64_t map, Size target, const engine::Recipe& recipe, const PackOutput& output) {
  if (!output.gpu) return map;
  return gpu::gpu_file_memory(target, static_cast<int>(recipe.channels.size()), output.gpu->container, output.gpu->settings);
}

// The varnello-pack maps of 8 bits: rows merged from the planes as written.
std::uint64_t merged_bytes(const engine::Recipe& recipe, std::span<const ProbedSource> sources, Size target,
                           std::uint64_t held, const PackOutput& output) {
  std::uint64_t planes = 0;
  for (const engine::ChannelSource& c : recipe.channels) {
    if (from_file(c)) {
      const ProbedSource& s = sources[c.input];
      if (c.kind == Kind::Normal) {
        planes += normal_bytes(s.size, target);
        continue;
      }
      // A gray source is read in place; any other use makes a plane.
      if (c.kind != Kind::Gray || !kept_gray(s)) planes += area(s.size);
      // Resized along rows whole, along columns as its rows are asked for.
      if (s.size != target) planes += area(target) + static_cast<std::uint64_t>(target.width) * s.size.height;
    } else if (c.kind == Kind::Empty && target != BLANK_SIZE) {
      planes += area(BLANK_SIZE) + area(target);
    }
  }
  if (output.streamed) return held + planes + workers_bytes();
  // Every row made while the sources are held; then they go, and the file
  // is encoded whole beside the map, at most about as large.
  const std::uint64_t map = area(target) * recipe.channels.size();
  return std::max(held + planes + map, map + encoded_bytes(map, target, recipe, output)) + workers_bytes();
}

// The page's map, made whole from gray copies of its slots, then saved.
std::uint64_t whole_bytes(const engine::Recipe& recipe, std::span<const ProbedSource> sources, Size target,
                          std::uint64_t held, const PackOutput& output) {
  std::uint64_t converted = 0, blanks = 0;
  bool same_size = !recipe.size;
  for (const engine::ChannelSource& c : recipe.channels) {
    const Size size = from_file(c) ? sources[c.input].size : BLANK_SIZE;
    same_size = same_size && size == target;
    if (from_file(c) && !kept_gray(sources[c.input]) && sources[c.input].channels != 1) converted += area(size);
    if (c.kind == Kind::Empty) blanks += std::max(area(BLANK_SIZE), area(target));
  }
  const std::uint64_t result = area(target) * recipe.channels.size();
  const std::uint64_t packing = held + converted + blanks + (same_size ? 0 : result) + result;
  // The encoder's output is at most about as large as the raw result.
  const std::uint64_t saving = (output.sources_kept ? held : 0) + result + encoded_bytes(result, target, recipe, output);
  return std::max(packing, saving);
}

// 16 bits: a plane per channel at the map's size, then the map interleaved
// from them; the sources go once it is made.
std::uint64_t wide_bytes(const engine::Recipe& recipe, std::span<const ProbedSource> sources, Size target,
                         std::uint64_t held, const PackOutput& output) {
  const std::uint64_t plane = 2 * area(target);
  const std::uint64_t planes = plane * recipe.channels.size();
  // While a plane is resized: its source-sized copy and the resampler's rows.
  std::uint64_t resizing = 0;
  for (const engine::ChannelSource& c : recipe.channels) {
    if (c.kind == Kind::Normal) resizing = std::max(resizing, normal_bytes(sources[c.input].size, target));
    if (!from_file(c) || sources[c.input].size == target) continue;
    const Size s = sources[c.input].size;
    resizing = std::max(resizing, 2 * area(s) + 2 * static_cast<std::uint64_t>(target.width) * s.height);
  }
  const std::uint64_t map = planes;
  const std::uint64_t writing = output.streamed ? workers_bytes() : encoded_bytes(map, target, recipe, output);
  return std::max(held + planes + std::max(resizing, map), map + writing);
}

}  // namespace

PackOutput output_for(const std::filesystem::path& path, int depth, int channels) {
  PackOutput output;
  if (path.empty()) return output;
  try {
    const image::FormatCodec& codec = *image::row_of(image::format_for_path(path)).codec;
    if (depth == 16) output.streamed = codec.encode_wide_to != nullptr;
    else output.streamed = codec.encode_to != nullptr && (channels == 3 || codec.encode_rgba != nullptr);
  } catch (const image::ImageError&) {
    // Refused where it is written; judged here as encoded whole.
  }
  return output;
}

MemoryPlan plan_memory(const engine::Recipe& recipe, std::span<const ProbedSource> sources, const PackOutput& output) {
  std::uint64_t held = 0, decoding_sum = 0, decoding_max = 0;
  std::vector<Size> sizes;
  for (const ProbedSource& s : sources) {
    held += held_bytes(s);
    decoding_sum += decoding_bytes(s);
    decoding_max = std::max(decoding_max, decoding_bytes(s));
    sizes.push_back(s.size);
  }
  // Decodes run side by side where they fit so.
  const bool side_by_side = held + decoding_sum <= PACK_MEMORY_BUDGET;
  const std::uint64_t decoding = held + (side_by_side ? decoding_sum : decoding_max);
  const Size target = engine::recipe_size(recipe, sizes);
  std::uint64_t making = 0;
  if (recipe.depth == 16) making = wide_bytes(recipe, sources, target, held, output);
  else if (output.merged_rows) making = merged_bytes(recipe, sources, target, held, output);
  else making = whole_bytes(recipe, sources, target, held, output);
  return {std::max(decoding, making), side_by_side};
}

void admit(const MemoryPlan& plan, const std::string& files) {
  if (plan.peak_bytes <= PACK_MEMORY_BUDGET) return;
  throw image::ImageError(files + ": the images need " + std::to_string((plan.peak_bytes + MIB - 1) / MIB) +
                          " MiB to pack, more than the " + std::to_string(PACK_MEMORY_BUDGET / MIB) +
                          " MiB a pack may use");
}

ProbedSource probe_source(const std::filesystem::path& path, bool as_gray) {
  const image::InputInfo info = image::probe_input(path);
  const bool gray = (as_gray || info.gray_model) && info.bytes_per_sample == 1;
  return {info.size,        info.channels, info.bytes_per_sample, info.file_bytes, info.work_bytes,
          gray,             gray && info.gray_while_decoding};
}

ProbedSource probed(const image::ImageInfo& info, bool as_gray) {
  const bool gray_reader = image::row_of(info.format).codec->decode_gray != nullptr;
  // A gray source is its own gray plane.
  const bool gray = as_gray || info.mode == Mode::L;
  return {info.size, channels_of(info.mode), 1, info.file_bytes, info.work_bytes, gray, gray && gray_reader};
}

namespace {

// The three slots as a recipe of gray planes, blank where a slot is empty.
// `same_as[k]`: an earlier slot whose source slot k shares (decoded once),
// or k itself.
MemoryPlan plan_slots(const std::array<std::optional<ProbedSource>, 3>& slots, std::optional<Size> fixed_size,
                      const PackOutput& output, std::array<std::size_t, 3> same_as = {0, 1, 2}) {
  engine::Recipe recipe;
  std::vector<ProbedSource> sources;
  std::array<std::size_t, 3> input_of{};
  for (std::size_t k = 0; k < 3; ++k) {
    engine::ChannelSource c;
    if (slots[k]) {
      c.kind = Kind::Gray;
      if (same_as[k] == k) {
        input_of[k] = sources.size();
        sources.push_back(*slots[k]);
      }
      c.input = input_of[same_as[k]];
    }
    recipe.channels.push_back(c);
  }
  recipe.size = fixed_size;
  return plan_memory(recipe, sources, output);
}

image::ImageInfo held_as(const Raster& image) { return {image::Format::PNG, image.mode(), image.size()}; }

}  // namespace

MemoryPlan plan_pack(const PackSources& sources, std::optional<Size> fixed_size, bool keep_sources) {
  std::array<std::optional<ProbedSource>, 3> slots;
  for (std::size_t k = 0; k < 3; ++k) {
    if (sources[k]) slots[k] = probed(*sources[k], false);
  }
  return plan_slots(slots, fixed_size, {.merged_rows = false, .streamed = false, .sources_kept = keep_sources, .gpu = std::nullopt});
}

MemoryPlan check_pack_inputs(const std::array<std::filesystem::path, 3>& inputs, std::optional<Size> fixed_size,
                             bool as_gray, const std::filesystem::path& output) {
  std::array<std::optional<ProbedSource>, 3> slots;
  std::array<std::size_t, 3> same_as{0, 1, 2};
  std::string files;
  for (std::size_t k = 0; k < 3; ++k) {
    if (inputs[k].empty()) continue;
    // A file named in several slots is decoded once.
    same_as[k] = static_cast<std::size_t>(std::find(inputs.begin(), inputs.begin() + k, inputs[k]) - inputs.begin());
    if (same_as[k] != k) {
      slots[k] = slots[same_as[k]];
      continue;
    }
    files += files.empty() ? "'" : ", '";
    files += inputs[k].string();
    files += '\'';
    slots[k] = probed(image::probe_file(inputs[k]), as_gray);
  }
  const MemoryPlan plan = plan_slots(slots, fixed_size, output_for(output, 8, 3), same_as);
  admit(plan, files);
  return plan;
}

void check_slot_fits(const std::array<const Raster*, 3>& slots, std::size_t slot,
                     const std::filesystem::path& incoming) {
  PackSources sources;
  for (std::size_t k = 0; k < 3; ++k) {
    if (slots[k] && k != slot) sources[k] = held_as(*slots[k]);
  }
  sources[slot] = image::probe_file(incoming);
  // The slot's old image lives until the new one has loaded.
  const std::uint64_t replaced = slots[slot] ? area(slots[slot]->size()) * channels_of(slots[slot]->mode()) : 0;
  // "Convert" may come under any option; the largest peak decides.
  std::uint64_t worst = 0;
  for (const std::string& option : engine::build_resolutions()) {
    worst = std::max(worst, plan_pack(sources, engine::parse_resolution(option), true).peak_bytes);
  }
  std::string name(1, '\'');
  name += incoming.string();
  name += '\'';
  admit({worst + replaced, true}, name);
}

}  // namespace varnello::pack
