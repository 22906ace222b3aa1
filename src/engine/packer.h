// Packing up to three channel images into the R, G and B planes of one image.
// No toolkit and no file I/O here.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/merged_rows.h"
#include "engine/raster.h"

namespace varnello::engine {

// "red", "green", "blue": slot order and output channel order.
inline constexpr std::array<std::string_view, 3> CHANNELS = {"red", "green", "blue"};

// The twelve menu options, padded with trailing spaces: "default" first,
// then 256*256px up to 8192*8192px.
std::vector<std::string> build_resolutions();

// The fixed size an option names, or nullopt for the "default" option.
std::optional<Size> parse_resolution(std::string_view option);

// An empty slot packs as a plane of this size, every pixel blank_value.
inline constexpr Size BLANK_SIZE{4096, 4096};

// An empty slot's pixels: white when its B/W switch is on, else black.
constexpr std::uint8_t blank_value(bool white) { return white ? 255 : 0; }

// The size the "default" option packs to: the smallest of the sizes, width
// first (an empty slot counting as BLANK_SIZE); nullopt when there are none.
std::optional<Size> smallest_size(std::span<const Size> sizes);

// A BLANK_SIZE "L" plane, white when the switch is 1, else black.
Raster create_blank_image(int switch_value);

// A plane either borrows an "L" image of the caller or owns one made here.
// An lvalue is borrowed (it must outlive the plane); a temporary is taken over.
class Plane {
 public:
  explicit Plane(const Raster& borrowed) : borrowed_(&borrowed) {}
  explicit Plane(Raster&& owned) : owned_(std::move(owned)) {}
  const Raster& get() const { return borrowed_ ? *borrowed_ : owned_; }
  bool owns() const { return borrowed_ == nullptr; }
  // An owned plane's image, taken over.
  Raster take() && { return std::move(owned_); }

 private:
  const Raster* borrowed_ = nullptr;
  Raster owned_;
};

// Brings the three planes to one size: the fixed size (the selected
// option's, parse_resolution), or with none the lexicographically smallest
// of the three sizes. Equal sizes with no fixed size pass through untouched.
std::array<Plane, 3> resize_images(std::array<Plane, 3> planes, std::optional<Size> fixed_size);

// One row of three "L" planes interleaved into an "RGB" row of width
// pixels; no two of the rows may overlap.
void merge_row(const std::uint8_t* __restrict pr, const std::uint8_t* __restrict pg,
               const std::uint8_t* __restrict pb, std::uint8_t* __restrict dst, int width);

}  // namespace varnello::engine
