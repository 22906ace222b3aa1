// What each channel of a packed map is made of, and the one function that
// makes the map from it. No file I/O here: the inputs come decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/merged_rows.h"
#include "engine/raster.h"
#include "engine/wide_image.h"

namespace varnello::engine {

// A decoded input: 8-bit in any of the page's models, or 16-bit samples.
using Input = std::variant<Raster, WideImage>;

Size size_of(const Input& input);

// 0..3 for "r", "g", "b", "a". Gray inputs have r, g and b (all the gray
// value); only inputs with alpha have a.
bool has_channel(const Input& input, int channel);

struct ChannelSource {
  enum class Kind {
    Empty,     // an unfilled slot: black, or white; counts as a 4096x4096 plane for the size
    Gray,      // an input's gray value (the luma of a colour input)
    Channel,   // one channel of an input
    Constant,  // one value everywhere; it has no size of its own
    Normal,    // one component of a normal map's vectors (engine/normal_map.h)
  };
  Kind kind = Kind::Empty;
  std::size_t input = 0;    // Gray, Channel, Normal: index into the inputs
  int channel = 0;          // Channel: 0..3 = r g b a; Normal: 0..2 = x y z
  std::uint16_t value = 0;  // Constant: at the recipe's depth
  bool white = false;       // Empty
  bool invert = false;      // the channel becomes max - value, after resizing
  bool flip_green = false;  // Normal: y becomes -y
};

struct Recipe {
  std::vector<ChannelSource> channels;  // R G B, or R G B A
  int depth = 8;                        // 8 or 16 bits per sample
  std::optional<Size> size;             // nullopt: the smallest sized source's
  std::optional<int> max_side;          // the size scaled down to fit, aspect kept
};

// Depth 8: a Raster, "RGB" or "RGBA". Depth 16: a WideImage of 3 or 4 channels.
using Packed = std::variant<Raster, WideImage>;

// The size the packed map gets: the recipe's, else the smallest (width
// first) of the sized sources' sizes; 4096x4096 when no source has a size.
// Then, with a max_side, scaled down (never up) so neither side exceeds it.
Size recipe_size(const Recipe& recipe, std::span<const Size> input_sizes);

// Throws std::invalid_argument for a recipe that does not fit its inputs.
Packed run_recipe(const Recipe& recipe, std::span<const Input* const> inputs);

// The same map, an 8-bit one with its rows merged (and resized along
// columns) when they are asked for: the inputs must outlive it. A 16-bit
// map is made whole.
using PackedRows = std::variant<MergedRows, WideImage>;
PackedRows run_recipe_rows(const Recipe& recipe, std::span<const Input* const> inputs);

// Whether run_recipe_rows' map reads nothing of the inputs until its rows
// are asked for, and then only the same rows of each: an 8-bit map of
// gray images and colour channels at their own size, and constants. Such a
// map can be made from inputs still being decoded, a band once its rows
// are in.
bool rows_follow_inputs(const Recipe& recipe, std::span<const Input* const> inputs);

}  // namespace varnello::engine
