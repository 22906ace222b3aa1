// The bicubic filter's weights along one axis, one definition for the 8-bit
// and the 16-bit resize, so that both filter alike.
#pragma once

#include <vector>

namespace varnello::engine {

// The taps of one axis: for output index i, count[i] weights starting at
// input index first[i], stored in weights[i * stride ...].
template <class Weight>
struct AxisTaps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<Weight> weights;
  int stride = 0;
};

// Keys' cubic convolution kernel with a = -0.5 (Catmull-Rom), support 2,
// its weights normalised to sum to 1. Shrinking stretches the kernel over
// the input, so every input pixel contributes: the support widens by the
// scale factor. in_extent is the length of input the output spans, normally
// in_size; a smaller one leaves the last input pixel partly outside the image.
AxisTaps<double> bicubic_taps(int in_size, int out_size, double in_extent);

}  // namespace varnello::engine
