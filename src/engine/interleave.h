// Interleaving one row of a packed map from its planes.
#pragma once

#include <cstddef>

namespace varnello::engine {

// One output row of C channels from C plane rows, each sample xor-ed with
// its channel's flip (max - v for an inverted channel is v ^ max, and 0
// leaves it): a channel count known here lets the compiler vectorise the
// stores.
template <std::size_t C, typename Sample>
void interleave_row(const Sample* const* rows, const Sample* flips, Sample* __restrict d, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    for (std::size_t ch = 0; ch < C; ++ch) d[x * C + ch] = static_cast<Sample>(rows[ch][x] ^ flips[ch]);
  }
}

}  // namespace varnello::engine
