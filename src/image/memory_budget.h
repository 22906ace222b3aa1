// How much memory a pack of up to three sources may take, judged from the
// sources' headers before any of them is decoded: the page's three slots
// and varnello-pack's three inputs are held at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/raster.h"
#include "image/codec.h"

namespace varnello::image {

// Everything a pack allocates: the sources, the decoders' buffers and the
// files being decoded, the gray planes, the result and its encoding. With
// room for the program itself this keeps a pack within 2 GiB.
inline constexpr std::uint64_t PACK_MEMORY_BUDGET = 1792ull << 20;

// One source as the caller will hold it: `info.mode` is the model it is
// decoded to (gray for a source read straight into a plane).
using PackSources = std::array<std::optional<ImageInfo>, 3>;

struct PackPlan {
  std::uint64_t peak_bytes = 0;
  bool side_by_side = true;  // the decodes fit in memory at the same time
};

// The pack's peak, for an output of `fixed_size` or, when nullopt, the
// "default" option's size, with the decodes side by side when they fit
// so and one after another otherwise. `keep_sources`: the sources stay
// loaded while the result is saved (the page).
PackPlan plan_pack(const PackSources& sources, std::optional<Size> fixed_size, bool keep_sources);

// varnello-pack's check before decoding: probes the inputs (r, g, b; an
// empty path is an empty slot) and throws ImageError (UnsupportedModeError
// for a refused model) when a file cannot be read or the pack would need
// more than the budget. `as_gray`: the sources are loaded straight to gray.
PackPlan check_pack_inputs(const std::array<std::filesystem::path, 3>& inputs, std::optional<Size> fixed_size,
                           bool as_gray);

// The page's check before `incoming` goes into slot `slot`: the slots'
// images (null for an empty slot; the slot's own image is held until the
// new one replaces it) and the new one must fit under every resolution
// option, the sources kept while saving. Throws as check_pack_inputs.
void check_slot_fits(const std::array<const Raster*, 3>& slots, std::size_t slot,
                     const std::filesystem::path& incoming);

}  // namespace varnello::image
