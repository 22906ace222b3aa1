// The direction along which a set of colours varies most, for endpoint
// fitting. Every channel counts alike: a packed map's channels are
// independent data, not a colour seen by an eye.
#pragma once

#include <array>
#include <cmath>

namespace varnello::gpu {

template <int N>
using Vec = std::array<float, N>;

template <int N>
float dot(const Vec<N>& a, const Vec<N>& b) {
  float s = 0;
  for (int c = 0; c < N; ++c) s += a[c] * b[c];
  return s;
}

// The principal axis of points (mean removed), by power iteration on their
// covariance; a zero vector when they are all alike.
template <int N>
Vec<N> principal_axis(const Vec<N>* points, int count, const Vec<N>& mean) {
  float cov[N][N] = {};
  for (int i = 0; i < count; ++i) {
    Vec<N> d;
    for (int c = 0; c < N; ++c) d[c] = points[i][c] - mean[c];
    for (int a = 0; a < N; ++a) {
      for (int b = a; b < N; ++b) cov[a][b] += d[a] * d[b];
    }
  }
  for (int a = 0; a < N; ++a) {
    for (int b = 0; b < a; ++b) cov[a][b] = cov[b][a];
  }
  // Start from the channel that varies most, so the sign and the start do
  // not depend on anything but the data.
  Vec<N> v{};
  int widest = 0;
  for (int c = 1; c < N; ++c) {
    if (cov[c][c] > cov[widest][widest]) widest = c;
  }
  if (cov[widest][widest] <= 0) return v;
  for (int c = 0; c < N; ++c) v[c] = cov[widest][c];
  for (int it = 0; it < 4; ++it) {
    Vec<N> w{};
    for (int a = 0; a < N; ++a) {
      for (int b = 0; b < N; ++b) w[a] += cov[a][b] * v[b];
    }
    const float len = std::sqrt(dot<N>(w, w));
    if (len <= 1e-12f) return v;
    for (int c = 0; c < N; ++c) v[c] = w[c] / len;
  }
  return v;
}

}  // namespace varnello::gpu
