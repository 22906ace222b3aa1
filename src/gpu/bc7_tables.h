// BC7's interpolation weights for 2-, 3- and 4-bit indices.
#pragma once

#include <cstdint>

namespace varnello::gpu::bc7 {

inline constexpr int WEIGHTS2[4] = {0, 21, 43, 64};
inline constexpr int WEIGHTS3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
inline constexpr int WEIGHTS4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

inline const int* weights(int index_bits) {
  return index_bits == 2 ? WEIGHTS2 : index_bits == 3 ? WEIGHTS3 : WEIGHTS4;
}

}  // namespace varnello::gpu::bc7
