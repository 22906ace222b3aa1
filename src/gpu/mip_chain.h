// The smaller levels of a map's mip chain: each half the one before (at
// least 1), filtered from it at 16 bits so the chain does not lose depth
// level by level.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "engine/wide_image.h"
#include "gpu/map_view.h"

namespace varnello::gpu {

// Sizes of the whole chain, the map's own first, down to 1x1.
std::vector<Size> mip_sizes(Size top);

// The level after `level`: Catmull-Rom widened to the halving, so every
// pixel of the larger level contributes and none aliases. The channels of
// `normal_xy` hold a unit normal's X and Y (Z is what makes it unit
// length): the normals are filtered as vectors and made unit length again,
// so smaller levels do not turn flat.
engine::WideImage next_mip(const MapView& level, const std::optional<std::array<int, 2>>& normal_xy = std::nullopt);

}  // namespace varnello::gpu
