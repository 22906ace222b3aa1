#include "image/memory_budget.h"

#include <algorithm>
#include <string>

#include "engine/packer.h"
#include "image/formats.h"

namespace varnello::image {

namespace {

constexpr std::uint64_t MIB = 1ull << 20;
using engine::BLANK_SIZE;

std::uint64_t pixels(Size s) { return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height); }

std::uint64_t held_bytes(const ImageInfo& i) { return pixels(i.size) * static_cast<std::uint64_t>(channels_of(i.mode)); }

// Bytes one decode needs on top of what it leaves behind.
std::uint64_t decoding_bytes(const ImageInfo& i) { return i.file_bytes + i.work_bytes; }

[[noreturn]] void over_budget(const std::string& files, std::uint64_t peak) {
  throw ImageError(files + ": the images need " + std::to_string((peak + MIB - 1) / MIB) + " MiB to pack, more than the " +
                   std::to_string(PACK_MEMORY_BUDGET / MIB) + " MiB a pack may use");
}

ImageInfo held_as(const Raster& image) { return {Format::PNG, image.mode(), image.size()}; }

}  // namespace

PackPlan plan_pack(const PackSources& sources, std::optional<Size> fixed_size, bool keep_sources) {
  std::uint64_t held = 0, decoding_sum = 0, decoding_max = 0, converted = 0, empty = 0;
  std::array<Size, 3> sizes{BLANK_SIZE, BLANK_SIZE, BLANK_SIZE};
  for (std::size_t k = 0; k < 3; ++k) {
    if (!sources[k]) {
      ++empty;
      continue;
    }
    const ImageInfo& i = *sources[k];
    sizes[k] = i.size;
    held += held_bytes(i);
    decoding_sum += decoding_bytes(i);
    decoding_max = std::max(decoding_max, decoding_bytes(i));
    if (i.mode != Mode::L) converted += pixels(i.size);  // its gray copy
  }
  // Decodes run side by side where they fit so.
  const bool side_by_side = held + decoding_sum <= PACK_MEMORY_BUDGET;
  const std::uint64_t decoding = held + (side_by_side ? decoding_sum : decoding_max);
  // The packer's size rule: the option's size, or the lexicographically
  // smallest plane, with no resampling when all three are equal.
  const bool resampled = fixed_size || !(sizes[0] == sizes[1] && sizes[1] == sizes[2]);
  const Size target = fixed_size ? *fixed_size : *engine::smallest_size(sizes);
  const std::uint64_t result = 3 * pixels(target);
  // Beside the sources: their gray copies, the planes of empty slots (made
  // at the blank size or the target), the resampled planes and the result.
  const std::uint64_t blanks = empty * std::max(pixels(BLANK_SIZE), pixels(target));
  const std::uint64_t packing = held + converted + blanks + (resampled ? 3 * pixels(target) : 0) + result;
  // The encoder's output is at most about as large as the raw result.
  const std::uint64_t saving = (keep_sources ? held : 0) + 2 * result;
  return {std::max({decoding, packing, saving}), side_by_side};
}

PackPlan check_pack_inputs(const std::array<std::filesystem::path, 3>& inputs, std::optional<Size> fixed_size,
                           bool as_gray) {
  PackSources sources;
  std::string files;
  for (std::size_t k = 0; k < 3; ++k) {
    if (inputs[k].empty()) continue;
    files += (files.empty() ? "'" : ", '") + inputs[k].string() + "'";
    sources[k] = probe_file(inputs[k]);
    if (as_gray && sources[k]->mode != Mode::L) {
      // A format with a gray reader (PNG, JPEG, TGA, BMP) goes to gray row by row;
      // the others are decoded whole and then converted.
      if (!row_of(sources[k]->format).codec->decode_gray) sources[k]->work_bytes += held_bytes(*sources[k]);
      sources[k]->mode = Mode::L;
    }
  }
  const PackPlan plan = plan_pack(sources, fixed_size, false);
  if (plan.peak_bytes > PACK_MEMORY_BUDGET) over_budget(files, plan.peak_bytes);
  return plan;
}

void check_slot_fits(const std::array<const Raster*, 3>& slots, std::size_t slot,
                     const std::filesystem::path& incoming) {
  PackSources sources;
  for (std::size_t k = 0; k < 3; ++k) {
    if (slots[k] && k != slot) sources[k] = held_as(*slots[k]);
  }
  sources[slot] = probe_file(incoming);
  // The slot's old image lives until the new one has loaded.
  const std::uint64_t replaced = slots[slot] ? held_bytes(held_as(*slots[slot])) : 0;
  // "Convert" may come under any option; the largest peak decides.
  std::uint64_t worst = 0;
  for (const std::string& option : engine::build_resolutions()) {
    worst = std::max(worst, plan_pack(sources, engine::parse_resolution(option), true).peak_bytes);
  }
  if (worst + replaced > PACK_MEMORY_BUDGET) over_budget("'" + incoming.string() + "'", worst + replaced);
}

}  // namespace varnello::image
