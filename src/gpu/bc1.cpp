// BC1: two RGB 5:6:5 endpoints and a 2-bit index per pixel. The endpoints
// come from a cluster fit: the pixels are ordered along their principal
// axis, every split of that order into the palette's clusters is solved by
// least squares, and the best is quantised and nudged a step at a time
// against the exact decoded palette.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "gpu/block.h"
#include "gpu/colour_line.h"

namespace varnello::gpu {

namespace {

using V3 = Vec<3>;

struct Endpoints {
  int c0[3];  // 5, 6, 5 bits
  int c1[3];
};

inline int expand5(int v) { return (v << 3) | (v >> 2); }
inline int expand6(int v) { return (v << 2) | (v >> 4); }
inline int pack565(const int c[3]) { return (c[0] << 11) | (c[1] << 5) | c[2]; }
inline void expand(const int q[3], int out[3]) {
  out[0] = expand5(q[0]);
  out[1] = expand6(q[1]);
  out[2] = expand5(q[2]);
}

constexpr int MAX_Q[3] = {31, 63, 31};

inline int quantise(float v, int c) {
  return std::clamp(static_cast<int>(v / 255.0f * static_cast<float>(MAX_Q[c]) + 0.5f), 0, MAX_Q[c]);
}

// The palette an endpoint pair decodes to: four colours when c0 > c1,
// else three and black (which a map's fit never asks for).
void palette(const Endpoints& e, bool four, int pal[4][3]) {
  int a[3], b[3];
  expand(e.c0, a);
  expand(e.c1, b);
  for (int c = 0; c < 3; ++c) {
    pal[0][c] = a[c];
    pal[1][c] = b[c];
    if (four) {
      pal[2][c] = (2 * a[c] + b[c] + 1) / 3;
      pal[3][c] = (a[c] + 2 * b[c] + 1) / 3;
    } else {
      pal[2][c] = (a[c] + b[c]) / 2;
      pal[3][c] = 0;
    }
  }
}

using Planes = Block;

int block_error(const Block& px, const Endpoints& e, bool four, std::uint32_t* indices) {
  int pal[4][3];
  palette(e, four, pal);
  const int colours = four ? 4 : 3;
  int total = 0;
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0, best_e = 1 << 30;
    for (int k = 0; k < colours; ++k) {
      const int dr = pal[k][0] - px[i][0], dg = pal[k][1] - px[i][1], db = pal[k][2] - px[i][2];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_e) best_e = d, best = k;
    }
    total += best_e;
    bits |= static_cast<std::uint32_t>(best) << (2 * i);
  }
  if (indices) *indices = bits;
  return total;
}

// One split of the 16 ordered pixels into clusters: a's weight is 1, 2/3,
// 1/3, 0 (four colours) or 1, 1/2, 0 (three) from the first cluster on.
// What the least-squares solve needs of it depends on the counts alone.
struct Split {
  std::uint8_t bound[3];
  float aa, ab, bb, inv_det;
};

template <int CLUSTERS>
std::vector<Split> make_splits() {
  std::vector<Split> splits;
  const auto add = [&](int i, int j, int k) {
    const auto n0 = static_cast<float>(i), n1 = static_cast<float>(j - i), n2 = static_cast<float>(k - j),
               n3 = static_cast<float>(16 - k);
    Split s{{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(k)}, 0, 0, 0, 0};
    if constexpr (CLUSTERS == 4) {
      s.aa = n0 + (4.0f * n1 + n2) / 9.0f, s.bb = n3 + (4.0f * n2 + n1) / 9.0f, s.ab = 2.0f * (n1 + n2) / 9.0f;
    } else {
      s.aa = n0 + n1 / 4.0f, s.bb = n2 + n1 / 4.0f, s.ab = n1 / 4.0f;
    }
    const float det = s.aa * s.bb - s.ab * s.ab;
    if (det < 1e-3f) return;
    s.inv_det = 1.0f / det;
    splits.push_back(s);
  };
  // Both end clusters hold a pixel: a fit with an empty one places its
  // endpoint beyond the data, which ties with the split that does not and
  // may then be clamped away from it.
  for (int i = 1; i <= 15; ++i) {
    for (int j = i; j <= 15; ++j) {
      if constexpr (CLUSTERS == 4) {
        for (int k = j; k <= 15; ++k) add(i, j, k);
      } else {
        add(i, j, 16);
      }
    }
  }
  return splits;
}

// The split whose least-squares endpoints leave the smallest error; returns
// the share of the sum of squares they take (larger is better). Every
// pixel's weights sum to 1, so the sums against b follow from those
// against a.
template <int CLUSTERS>
float cluster_fit(const V3* sorted, V3& a_out, V3& b_out) {
  static const std::vector<Split> splits = make_splits<CLUSTERS>();
  // a's weighted sum is the mean of prefix sums at the cluster bounds.
  constexpr float SHARE = CLUSTERS == 4 ? 1.0f / 3.0f : 0.5f;
  V3 prefix[17];
  prefix[0] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) prefix[i + 1][c] = prefix[i][c] + sorted[i][c] * SHARE;
  }
  V3 total;
  for (int c = 0; c < 3; ++c) total[c] = prefix[16][c] / SHARE;
  float best = 0;
  const Split* chosen = nullptr;
  for (const Split& s : splits) {
    float axax = 0, axbx = 0, bxbx = 0;
    for (int c = 0; c < 3; ++c) {
      float ax = prefix[s.bound[0]][c] + prefix[s.bound[1]][c];
      if constexpr (CLUSTERS == 4) ax += prefix[s.bound[2]][c];
      const float bx = total[c] - ax;
      axax += ax * ax, axbx += ax * bx, bxbx += bx * bx;
    }
    const float gain = (s.bb * axax - 2 * s.ab * axbx + s.aa * bxbx) * s.inv_det;
    if (gain > best) best = gain, chosen = &s;
  }
  if (!chosen) return 0;
  for (int c = 0; c < 3; ++c) {
    float ax = prefix[chosen->bound[0]][c] + prefix[chosen->bound[1]][c];
    if constexpr (CLUSTERS == 4) ax += prefix[chosen->bound[2]][c];
    const float bx = total[c] - ax;
    a_out[c] = std::clamp((ax * chosen->bb - bx * chosen->ab) * chosen->inv_det, 0.0f, 255.0f);
    b_out[c] = std::clamp((bx * chosen->aa - ax * chosen->ab) * chosen->inv_det, 0.0f, 255.0f);
  }
  return best;
}

struct Encoded {
  Endpoints e;
  bool four = true;
  std::uint32_t indices = 0;
  int error = 1 << 30;
};

// Quantised endpoints, then single steps of any channel while they help.
constexpr int REFINE_PASSES = 1;
void refine(const Planes& px, const V3& a, const V3& b, bool four, Encoded& best) {
  Encoded cur;
  cur.four = four;
  for (int c = 0; c < 3; ++c) cur.e.c0[c] = quantise(a[c], c), cur.e.c1[c] = quantise(b[c], c);
  cur.error = block_error(px, cur.e, four, &cur.indices);
  for (int pass = 0; pass < REFINE_PASSES && cur.error > 0; ++pass) {
    bool improved = false;
    for (int which = 0; which < 6; ++which) {
      int* q = which < 3 ? &cur.e.c0[which] : &cur.e.c1[which - 3];
      const int c = which % 3;
      for (int step : {-1, 1}) {
        const int old = *q;
        if (old + step < 0 || old + step > MAX_Q[c]) continue;
        *q = old + step;
        std::uint32_t idx = 0;
        const int err = block_error(px, cur.e, four, &idx);
        if (err < cur.error) {
          cur.error = err, cur.indices = idx, improved = true;
        } else {
          *q = old;
        }
      }
    }
    if (!improved) break;
  }
  if (cur.error < best.error) best = cur;
}

void write(const Encoded& enc, std::uint8_t* out) {
  int c0 = pack565(enc.e.c0), c1 = pack565(enc.e.c1);
  std::uint32_t idx = enc.indices;
  // The mode is in the endpoints' order: c0 > c1 four colours, else three.
  if (enc.four && c0 < c1) {
    std::swap(c0, c1);
    idx ^= 0x55555555u;  // 0<->1, 2<->3
  } else if (enc.four && c0 == c1) {
    idx = 0;  // one colour: every index at c0
  } else if (!enc.four && c0 > c1) {
    std::swap(c0, c1);
    // 0<->1, 2 stays
    std::uint32_t swapped = 0;
    for (int i = 0; i < 16; ++i) {
      std::uint32_t k = (idx >> (2 * i)) & 3u;
      if (k < 2) k ^= 1u;
      swapped |= k << (2 * i);
    }
    idx = swapped;
  }
  out[0] = static_cast<std::uint8_t>(c0), out[1] = static_cast<std::uint8_t>(c0 >> 8);
  out[2] = static_cast<std::uint8_t>(c1), out[3] = static_cast<std::uint8_t>(c1 >> 8);
  for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<std::uint8_t>(idx >> (8 * b));
}

void encode(const Block& px, bool allow_three, std::uint8_t* out) {
  V3 points[16];
  V3 mean{0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) points[i][c] = px[i][c], mean[c] += px[i][c] / 16.0f;
  }
  const V3 axis = principal_axis<3>(points, 16, mean);
  int order[16];
  std::iota(order, order + 16, 0);
  float proj[16];
  for (int i = 0; i < 16; ++i) proj[i] = dot<3>(points[i], axis);
  // Ties keep their pixel order, so the result depends on the data alone.
  std::stable_sort(order, order + 16, [&](int x, int y) { return proj[x] > proj[y]; });
  V3 sorted[16];
  for (int i = 0; i < 16; ++i) sorted[i] = points[order[i]];

  const Planes& planes = px;
  Encoded best;
  V3 a, b;
  const float four = cluster_fit<4>(sorted, a, b);
  if (four > 0) {
    refine(planes, a, b, true, best);
  } else {
    refine(planes, mean, mean, true, best);
  }
  // Three colours only where their fit is the better one before quantising.
  V3 a3, b3;
  if (allow_three && best.error > 0 && cluster_fit<3>(sorted, a3, b3) > four) refine(planes, a3, b3, false, best);
  write(best, out);
}

}  // namespace

void encode_bc1(const Block& block, std::uint8_t* out) { encode(block, true, out); }
void encode_bc1_four_colours(const Block& block, std::uint8_t* out) { encode(block, false, out); }

}  // namespace varnello::gpu
