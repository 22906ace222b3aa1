#include "engine/packer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "engine/convert.h"
#include "engine/parallel.h"
#include "engine/resample.h"

namespace varnello::engine {

namespace {

constexpr int MAX_RESOLUTION = 8192;
// Menu entries are padded so the dropdown keeps one width.
constexpr std::size_t DEFAULT_WIDTH = 28;
constexpr std::size_t OPTION_WIDTH = 22;

int parse_dimension(std::string_view text, std::string_view option) {
  // from_chars alone would accept a leading '-' and stop at the first non-digit.
  const bool digits_only =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  int value = 0;
  const char* last = text.data() + text.size();
  if (!digits_only || std::from_chars(text.data(), last, value).ec != std::errc{} || value <= 0) {
    throw std::invalid_argument("malformed resolution option: \"" + std::string(option) + "\"");
  }
  return value;
}

// The common size resize_images brings planes of these sizes to, or nullopt
// when they pass through as they are.
std::optional<Size> target_size(const std::array<Size, 3>& sizes, std::optional<Size> fixed_size) {
  if (fixed_size) return fixed_size;
  const auto [s0, s1, s2] = sizes;
  if (s0 == s1 && s1 == s2) return std::nullopt;
  return smallest_size(sizes);
}

Raster uniform_plane(Size size, std::uint8_t value) {
  Raster plane(Mode::L, size.width, size.height);
  std::uint8_t* data = plane.data();
  const std::size_t row_bytes = plane.row_bytes();
  parallel_for(size.height, row_bytes, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    std::fill_n(data + static_cast<std::size_t>(y0) * row_bytes, static_cast<std::size_t>(y1 - y0) * row_bytes, value);
  });
  return plane;
}

}  // namespace

// Byte pointers may alias anything; promising they do not lets the
// compiler vectorise the interleave.
void merge_row(const std::uint8_t* __restrict pr, const std::uint8_t* __restrict pg,
               const std::uint8_t* __restrict pb, std::uint8_t* __restrict dst, int width) {
  for (int x = 0; x < width; ++x) {
    dst[3 * x] = pr[x];
    dst[3 * x + 1] = pg[x];
    dst[3 * x + 2] = pb[x];
  }
}

std::vector<std::string> build_resolutions() {
  std::vector<std::string> options;
  std::string first = "default";
  first.resize(DEFAULT_WIDTH, ' ');
  options.push_back(std::move(first));
  int width = 256;
  int height = 256;
  bool grow_width = true;
  while (width <= MAX_RESOLUTION) {
    std::string option = std::to_string(width) + "*" + std::to_string(height) + "px";
    option.resize(std::max(option.size(), OPTION_WIDTH), ' ');
    options.push_back(std::move(option));
    (grow_width ? width : height) *= 2;
    grow_width = !grow_width;
  }
  return options;
}

std::optional<Size> parse_resolution(std::string_view option) {
  std::string_view text = option;
  while (!text.empty() && (text.back() == 'p' || text.back() == 'x' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text == "default") return std::nullopt;
  const auto star = text.find('*');
  if (star == std::string_view::npos) {
    throw std::invalid_argument("malformed resolution option: \"" + std::string(option) + "\"");
  }
  const int width = parse_dimension(text.substr(0, star), option);
  const int height = parse_dimension(text.substr(star + 1), option);
  return Size{width, height};
}

std::optional<Size> smallest_size(std::span<const Size> sizes) {
  if (sizes.empty()) return std::nullopt;
  return *std::min_element(sizes.begin(), sizes.end());
}

Raster create_blank_image(int switch_value) { return uniform_plane(BLANK_SIZE, blank_value(switch_value == 1)); }

std::array<Plane, 3> resize_images(std::array<Plane, 3> planes, std::optional<Size> fixed_size) {
  const auto target = target_size({planes[0].get().size(), planes[1].get().size(), planes[2].get().size()},
                                  fixed_size);
  if (!target) return planes;
  for (Plane& plane : planes) {
    // A plane already at the target size is passed on as it is; a copy
    // would hold the same bytes.
    if (plane.get().size() != *target) plane = Plane(resize_bicubic(plane.get(), *target));
  }
  return planes;
}

}  // namespace varnello::engine
