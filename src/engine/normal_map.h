// Tangent-space normal maps as sources: a component of their vectors, with
// green flipped between the DirectX and OpenGL conventions, Z rebuilt for
// maps that store only X and Y, and the vectors made unit length again
// after resizing (a resize blends vectors and shortens them).
#pragma once

#include <vector>

#include "engine/recipe.h"

namespace varnello::engine {

struct NormalPart {
  int component = 0;        // 0 x, 1 y, 2 z
  bool flip_green = false;  // y becomes -y
};

// The component at `target` as samples at `max` (255 or 65535), encoded as
// normal maps store it: (c + 1) / 2 * max. A map of three or four channels
// holds X Y Z in R G B; a gray+alpha one X in gray and Y in alpha; Z is
// rebuilt from X and Y when the map has no third channel or its third
// channel is 0 everywhere (two-channel maps saved as RGB). Throws
// std::invalid_argument for a gray map.
std::vector<std::uint16_t> normal_component(const Input& input, NormalPart part, Size target, unsigned max);

}  // namespace varnello::engine
