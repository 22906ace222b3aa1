// How much memory a pack of up to three sources may take, judged from the
// sources' headers before any of them is decoded: the page's three slots
// and varnello-pack's three inputs are held at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/raster.h"
#include "image/codec.h"

namespace varnello::image {

// Everything a pack allocates: the sources, the decoders' buffers and the
// files being decoded, the gray planes, the result and its encoding. With
// room for the program itself this keeps a pack within 2 GiB.
inline constexpr std::uint64_t PACK_SOURCE_BUDGET = 1792ull << 20;

// One source as the caller will hold it: `info.mode` is the model it is
// decoded to (gray for a source read straight into a plane).
using PackSources = std::array<std::optional<ImageInfo>, 3>;

struct PackPlan {
  bool decode_in_parallel = true;  // the decodes fit at the same time
  std::uint64_t peak_bytes = 0;
};

// The pack's peak, for an output of `fixed_size` or, when nullopt, the
// "default" option's. `keep_sources` is true where the sources stay loaded
// while the result is saved (the page). Throws ImageError when the peak is
// above the budget even with one decode at a time.
PackPlan plan_pack(const PackSources& sources, std::optional<Size> fixed_size, bool keep_sources);

// The page's check before a file goes into a slot: `sources` holds the
// other slots' images and the incoming one (decoded one at a time, kept
// while saving), under every resolution option. Throws ImageError.
void check_slots_fit(const PackSources& sources);

// An already decoded image as a source.
ImageInfo held_as(const Raster& image);

}  // namespace varnello::image
