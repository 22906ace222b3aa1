// BC4: two 8-bit endpoints and a 3-bit index per pixel into the eight values
// between them. The endpoints are fitted by least squares on the indices
// and then searched a step either way, which is what lifts smooth channels
// above the plain min-max ramp.
#include <algorithm>
#include <cstring>
#include <utility>

#include "gpu/block.h"

namespace varnello::gpu {

namespace {

struct Fit {
  int hi = 0;
  int lo = 0;
  std::array<std::uint8_t, 16> steps{};  // 0 at hi .. 7 at lo
  int error = 0;
};

// The decoded value of step t (0..7) between hi and lo.
inline int ramp(int hi, int lo, int t) { return ((7 - t) * hi + t * lo + 3) / 7; }

// The block's sixteen values as the lanes of one vector (a GNU vector: the
// compiler maps it onto the target's SIMD).
using Lanes = std::uint8_t __attribute__((vector_size(16)));

// Every pixel against all eight values at once: cheaper than guessing each
// pixel's step and checking its neighbours.
Fit evaluate(const std::array<std::uint8_t, 16>& v, int hi, int lo) {
  Fit f;
  f.hi = hi;
  f.lo = lo;
  Lanes px;
  std::memcpy(&px, v.data(), 16);
  Lanes best_e = px | 255, best_t = px & 0;
  for (int t = 0; t < 8; ++t) {
    const auto value = static_cast<std::uint8_t>(ramp(hi, lo, t));
    const Lanes e = px > value ? px - value : value - px;
    const Lanes nearer = e < best_e;
    best_e = nearer ? e : best_e;
    best_t = nearer ? static_cast<std::uint8_t>(t) : best_t;
  }
  std::uint8_t e[16];
  std::memcpy(e, &best_e, 16);
  std::memcpy(f.steps.data(), &best_t, 16);
  for (int i = 0; i < 16; ++i) f.error += e[i] * e[i];
  return f;
}

// Endpoints that minimise the squared error for the steps chosen.
bool least_squares(const std::array<std::uint8_t, 16>& v, const Fit& f, int& hi, int& lo) {
  double aa = 0, ab = 0, bb = 0, av = 0, bv = 0;
  for (int i = 0; i < 16; ++i) {
    const double b = f.steps[i] / 7.0, a = 1.0 - b;
    aa += a * a, ab += a * b, bb += b * b, av += a * v[i], bv += b * v[i];
  }
  const double det = aa * bb - ab * ab;
  if (det < 1e-9) return false;
  hi = std::clamp(static_cast<int>((av * bb - bv * ab) / det + 0.5), 0, 255);
  lo = std::clamp(static_cast<int>((bv * aa - av * ab) / det + 0.5), 0, 255);
  return true;
}

void write(const Fit& f, std::uint8_t* out) {
  // hi > lo selects the eight-value ramp: index 0 is hi, 1 is lo, 2..7 the
  // steps between from hi down.
  std::uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const int t = f.steps[i];
    const std::uint64_t index = f.hi == f.lo ? 0 : t == 0 ? 0 : t == 7 ? 1 : static_cast<std::uint64_t>(t + 1);
    bits |= index << (3 * i);
  }
  out[0] = static_cast<std::uint8_t>(f.hi);
  out[1] = static_cast<std::uint8_t>(f.lo);
  for (int b = 0; b < 6; ++b) out[2 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

}  // namespace

void encode_bc4(const std::array<std::uint8_t, 16>& v, std::uint8_t* out) {
  const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  Fit best = evaluate(v, *mx, *mn);
  if (best.error == 0 || *mx == *mn) return write(best, out);
  for (int round = 0; round < 2; ++round) {
    int hi = 0, lo = 0;
    if (!least_squares(v, best, hi, lo)) break;
    if (hi <= lo) break;
    const Fit f = evaluate(v, hi, lo);
    if (f.error >= best.error) break;
    best = f;
  }
  // A step either way on either endpoint.
  const int hi0 = best.hi, lo0 = best.lo;
  for (const auto& [dh, dl] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
    const int hi = hi0 + dh, lo = lo0 + dl;
    if (hi > 255 || lo < 0 || hi <= lo) continue;
    const Fit f = evaluate(v, hi, lo);
    if (f.error < best.error) best = f;
  }
  write(best, out);
}

void encode_bc4_channel(const Block& block, int channel, std::uint8_t* out) {
  std::array<std::uint8_t, 16> v;
  for (int i = 0; i < 16; ++i) v[i] = block[i][channel];
  encode_bc4(v, out);
}

void encode_bc5(const Block& block, std::uint8_t* out) {
  encode_bc4_channel(block, 0, out);
  encode_bc4_channel(block, 1, out + 8);
}

void encode_bc3(const Block& block, std::uint8_t* out) {
  encode_bc4_channel(block, 3, out);
  encode_bc1_four_colours(block, out + 8);
}

}  // namespace varnello::gpu
