// The PNG encoder's choice of filter for a row: of the five PNG filters,
// the one whose filtered bytes, read as signed, have the least sum of
// absolute values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnello::image {

// Filters one row of n bytes into out[0..n]: the filter type byte, then the
// filtered bytes. prev is the raw row above (zeros for the first row), bpp
// the bytes per pixel (1-4, 6 or 8). Of equal sums the lowest type wins.
void filter_png_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                    std::uint8_t* out);

}  // namespace varnello::image
