#include "image/memory_budget.h"

#include <algorithm>
#include <string>

#include "engine/packer.h"

namespace varnello::image {

namespace {

constexpr std::uint64_t MIB = 1ull << 20;
constexpr Size BLANK{4096, 4096};  // an empty slot's plane

std::uint64_t pixels(Size s) { return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height); }

std::uint64_t held_bytes(const ImageInfo& i) { return pixels(i.size) * static_cast<std::uint64_t>(channels_of(i.mode)); }

// Bytes one decode needs on top of what it leaves behind.
std::uint64_t decoding_bytes(const ImageInfo& i) { return i.file_bytes + i.work_bytes; }

std::uint64_t peak_for(const PackSources& sources, std::optional<Size> fixed_size, bool keep_sources, bool parallel) {
  std::uint64_t held = 0, decoding_sum = 0, decoding_max = 0, converted = 0, empty = 0;
  std::array<Size, 3> sizes{BLANK, BLANK, BLANK};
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
  // The packer's size rule: the option's size, or the lexicographically
  // smallest plane, with no resampling when all three are equal.
  const bool resampled = fixed_size || !(sizes[0] == sizes[1] && sizes[1] == sizes[2]);
  const Size target = fixed_size ? *fixed_size : std::min({sizes[0], sizes[1], sizes[2]});
  const std::uint64_t result = 3 * pixels(target);
  // Beside the sources: their gray copies, the planes of empty slots (made
  // at the blank size or the target), the resampled planes and the result.
  const std::uint64_t blanks = empty * std::max(pixels(BLANK), pixels(target));
  const std::uint64_t packing = held + converted + blanks + (resampled ? 3 * pixels(target) : 0) + result;
  const std::uint64_t decoding = held + (parallel ? decoding_sum : decoding_max);
  // The encoder's output is at most about as large as the raw result.
  const std::uint64_t saving = (keep_sources ? held : 0) + 2 * result;
  return std::max({decoding, packing, saving});
}

[[noreturn]] void over_budget(std::uint64_t peak) {
  throw ImageError("the images need " + std::to_string((peak + MIB - 1) / MIB) + " MiB to pack, more than the " +
                   std::to_string(PACK_SOURCE_BUDGET / MIB) + " MiB a pack may use");
}

}  // namespace

PackPlan plan_pack(const PackSources& sources, std::optional<Size> fixed_size, bool keep_sources) {
  const std::uint64_t together = peak_for(sources, fixed_size, keep_sources, true);
  if (together <= PACK_SOURCE_BUDGET) return {true, together};
  const std::uint64_t in_turn = peak_for(sources, fixed_size, keep_sources, false);
  if (in_turn <= PACK_SOURCE_BUDGET) return {false, in_turn};
  over_budget(in_turn);
}

void check_slots_fit(const PackSources& sources) {
  // "Convert" may come under any option; the largest peak decides.
  std::uint64_t worst = 0;
  for (const std::string& option : engine::build_resolutions()) {
    worst = std::max(worst, peak_for(sources, engine::parse_resolution(option), true, false));
  }
  if (worst > PACK_SOURCE_BUDGET) over_budget(worst);
}

ImageInfo held_as(const Raster& image) { return {Format::PNG, image.mode(), image.size()}; }

}  // namespace varnello::image
