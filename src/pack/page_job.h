// The page's packing as a job: three slots, each a file read as its gray
// value or empty (black, or white when its switch is on), at the selected
// size. The plain command line packs the same job from its -r -g -b files.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "engine/raster.h"
#include "engine/recipe.h"
#include "pack/job.h"

namespace varnello::pack {

// files[i] is slot i's file, nullopt for an empty slot; white[i] its switch.
PackJob slots_job(const std::array<std::optional<std::filesystem::path>, 3>& files, const std::array<bool, 3>& white,
                  std::optional<Size> size);

// The page's map from the images its slots hold (null for an empty slot),
// made whole for the preview and the export.
Raster pack_page(const std::array<const engine::Input*, 3>& slots, const std::array<bool, 3>& white,
                 std::optional<Size> size);

}  // namespace varnello::pack
