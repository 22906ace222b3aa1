// BC7: of its eight modes the encoder searches those that carry a packed
// map best. An opaque block goes to mode 4, its rotation giving the channel
// that least follows the other two indices of its own, with 3-bit indices
// on either side; a block with alpha also tries one line through RGBA
// (mode 6) and alpha apart (mode 5). A block one line fits badly also tries
// two subsets (mode 1, or 7 with alpha) on its likeliest partition. Each part is fitted along its
// principal axis, refitted by least squares on the indices, and scored by
// the exact decoded error; the lowest wins.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "gpu/bc7_tables.h"
#include "gpu/block.h"
#include "gpu/colour_line.h"

namespace varnello::gpu {

namespace {

using namespace bc7;

class Bits {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++pos_) {
      if ((value >> i) & 1u) bytes_[pos_ >> 3] |= static_cast<std::uint8_t>(1u << (pos_ & 7));
    }
  }
  void copy_to(std::uint8_t* out) const { std::memcpy(out, bytes_, 16); }

 private:
  std::uint8_t bytes_[16] = {};
  int pos_ = 0;
};

enum class PBits { None, Shared, PerEndpoint };

// How a subset's endpoints are stored.
struct Layout {
  int index_bits;
  int colour_bits;  // per channel, before any p-bit
  PBits pbits;
};

template <int N>
struct SubsetFit {
  int q[2][N] = {};   // stored values, without p-bits
  int p[2] = {0, 0};  // p-bits (both the same when shared)
  int e[2][N] = {};   // decoded 8-bit endpoints
  std::uint8_t index[16] = {};
  int error = 1 << 30;
};

// The 8-bit value a stored value of `bits` bits (p-bit included) decodes to.
inline int expand(int v, int bits) { return bits >= 8 ? v : (v << (8 - bits)) | (v >> (2 * bits - 8)); }

// The stored value nearest v, with the p-bit given (or none: p < 0).
inline int quantise(float v, int bits, int p, int& decoded) {
  const int total = bits + (p >= 0 ? 1 : 0);
  const int max_q = (1 << bits) - 1;
  const float scaled = v / 255.0f * static_cast<float>((1 << total) - 1);
  int q = static_cast<int>(p >= 0 ? (scaled - static_cast<float>(p)) / 2.0f + 0.5f : scaled + 0.5f);
  q = std::clamp(q, 0, max_q);
  int best = q, best_d = 1 << 30;
  for (int c = std::max(0, q - 1); c <= std::min(max_q, q + 1); ++c) {
    const int d = expand(p >= 0 ? (c << 1) | p : c, total);
    const int diff = std::abs(d - static_cast<int>(v + 0.5f));
    if (diff < best_d) best_d = diff, best = c, decoded = d;
  }
  return best;
}

template <int N>
float quantise_endpoint(const Vec<N>& v, const Layout& l, int p, int* q, int* e) {
  float err = 0;
  for (int c = 0; c < N; ++c) {
    q[c] = quantise(v[c], l.colour_bits, p, e[c]);
    const float d = static_cast<float>(e[c]) - v[c];
    err += d * d;
  }
  return err;
}

// Endpoints quantised with the p-bits that suit them best.
template <int N>
void quantise_pair(const Vec<N>& a, const Vec<N>& b, const Layout& l, SubsetFit<N>& f) {
  if (l.pbits == PBits::None) {
    quantise_endpoint<N>(a, l, -1, f.q[0], f.e[0]);
    quantise_endpoint<N>(b, l, -1, f.q[1], f.e[1]);
    return;
  }
  int q[2][2][N], e[2][2][N];
  float err[2][2];
  for (int p = 0; p < 2; ++p) {
    err[0][p] = quantise_endpoint<N>(a, l, p, q[0][p], e[0][p]);
    err[1][p] = quantise_endpoint<N>(b, l, p, q[1][p], e[1][p]);
  }
  int pa, pb;
  if (l.pbits == PBits::Shared) {
    pa = pb = err[0][1] + err[1][1] < err[0][0] + err[1][0] ? 1 : 0;
  } else {
    pa = err[0][1] < err[0][0] ? 1 : 0;
    pb = err[1][1] < err[1][0] ? 1 : 0;
  }
  f.p[0] = pa, f.p[1] = pb;
  std::copy(q[0][pa], q[0][pa] + N, f.q[0]);
  std::copy(e[0][pa], e[0][pa] + N, f.e[0]);
  std::copy(q[1][pb], q[1][pb] + N, f.q[1]);
  std::copy(e[1][pb], e[1][pb] + N, f.e[1]);
}

// Each pixel's best index for the decoded endpoints, and the error.
template <int N>
void assign(const Vec<N>* pts, const int* members, int count, const Layout& l, SubsetFit<N>& f) {
  const int* w = weights(l.index_bits);
  const int levels = 1 << l.index_bits;
  Vec<N> dir;
  float len2 = 0;
  for (int c = 0; c < N; ++c) dir[c] = static_cast<float>(f.e[1][c] - f.e[0][c]), len2 += dir[c] * dir[c];
  int values[16][N];
  for (int k = 0; k < levels; ++k) {
    for (int c = 0; c < N; ++c) values[k][c] = ((64 - w[k]) * f.e[0][c] + w[k] * f.e[1][c] + 32) >> 6;
  }
  f.error = 0;
  for (int m = 0; m < count; ++m) {
    const Vec<N>& p = pts[members[m]];
    // The index nearest the pixel's projection, and its neighbour on the
    // projection's side: the weights are not quite evenly spaced.
    int k = 0, other = 0;
    if (len2 > 0) {
      float t = 0;
      for (int c = 0; c < N; ++c) t += (p[c] - static_cast<float>(f.e[0][c])) * dir[c];
      const float scaled = std::clamp(t / len2, 0.0f, 1.0f) * static_cast<float>(levels - 1);
      k = std::min(static_cast<int>(scaled + 0.5f), levels - 1);
      other = std::clamp(scaled > static_cast<float>(k) ? k + 1 : k - 1, 0, levels - 1);
    }
    int best = k, best_e = 1 << 30;
    for (int j : {k, other}) {
      int e = 0;
      for (int c = 0; c < N; ++c) {
        const int d = values[j][c] - static_cast<int>(p[c]);
        e += d * d;
      }
      if (e < best_e) best_e = e, best = j;
    }
    f.index[m] = static_cast<std::uint8_t>(best);
    f.error += best_e;
  }
}

// Endpoints that minimise the squared error for the indices chosen.
template <int N>
bool refit(const Vec<N>* pts, const int* members, int count, const Layout& l, const SubsetFit<N>& f, Vec<N>& a,
           Vec<N>& b) {
  const int* w = weights(l.index_bits);
  float aa = 0, ab = 0, bb = 0;
  Vec<N> ax{}, bx{};
  for (int m = 0; m < count; ++m) {
    const float beta = static_cast<float>(w[f.index[m]]) / 64.0f, alpha = 1.0f - beta;
    aa += alpha * alpha, ab += alpha * beta, bb += beta * beta;
    for (int c = 0; c < N; ++c) ax[c] += alpha * pts[members[m]][c], bx[c] += beta * pts[members[m]][c];
  }
  const float det = aa * bb - ab * ab;
  if (det < 1e-6f) return false;
  for (int c = 0; c < N; ++c) {
    a[c] = std::clamp((ax[c] * bb - bx[c] * ab) / det, 0.0f, 255.0f);
    b[c] = std::clamp((bx[c] * aa - ax[c] * ab) / det, 0.0f, 255.0f);
  }
  return true;
}

// Fits from the principal axis, then least-squares refits on the indices.
constexpr int ROUNDS = 3;

template <int N>
SubsetFit<N> fit_subset(const Vec<N>* pts, const int* members, int count, const Layout& l) {
  Vec<N> mean{};
  Vec<N> local[16] = {};
  for (int m = 0; m < count; ++m) {
    local[m] = pts[members[m]];
    for (int c = 0; c < N; ++c) mean[c] += local[m][c] / static_cast<float>(count);
  }
  const Vec<N> axis = principal_axis<N>(local, count, mean);
  float lo = 0, hi = 0;
  for (int m = 0; m < count; ++m) {
    float t = 0;
    for (int c = 0; c < N; ++c) t += (local[m][c] - mean[c]) * axis[c];
    lo = std::min(lo, t), hi = std::max(hi, t);
  }
  Vec<N> a, b;
  for (int c = 0; c < N; ++c) a[c] = std::clamp(mean[c] + lo * axis[c], 0.0f, 255.0f), b[c] = std::clamp(mean[c] + hi * axis[c], 0.0f, 255.0f);
  SubsetFit<N> best;
  for (int round = 0; round < ROUNDS; ++round) {
    SubsetFit<N> f;
    quantise_pair<N>(a, b, l, f);
    assign<N>(pts, members, count, l, f);
    if (f.error < best.error) {
      best = f;
    } else if (round > 0) {
      break;
    }
    if (best.error == 0 || !refit<N>(pts, members, count, l, best, a, b)) break;
  }
  return best;
}

// The anchor pixel's index must have its top bit clear: where it has not,
// the subset's endpoints trade places and its indices turn round.
template <int N>
void anchor(SubsetFit<N>& f, int anchor_member, int index_bits) {
  const int max = (1 << index_bits) - 1;
  if (f.index[anchor_member] <= max / 2) return;
  std::swap(f.q[0], f.q[1]);
  std::swap(f.e[0], f.e[1]);
  std::swap(f.p[0], f.p[1]);
  for (auto& i : f.index) i = static_cast<std::uint8_t>(max - i);
}

struct Candidate {
  std::uint8_t bytes[16];
  int error = 1 << 30;
};

// Modes 1 (opaque) and 7 (with alpha): two subsets, each its own line, split
// by one of the 64 partitions. Mode 1 has 6-bit endpoints with a p-bit
// shared in each subset and 3-bit indices; mode 7 5-bit RGBA endpoints with
// a p-bit each and 2-bit indices.
struct TwoSubsetMode {
  int mode;
  Layout layout;
};
constexpr TwoSubsetMode MODE1{1, {3, 6, PBits::Shared}};
constexpr TwoSubsetMode MODE7{7, {2, 5, PBits::PerEndpoint}};

template <int N>
void two_subsets(const Block& px, int partition, const TwoSubsetMode& m, Candidate& out) {
  Vec<N> pts[16];
  int members[2][16], count[2] = {0, 0}, position[16];
  const unsigned mask = PARTITIONS2[partition];
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < N; ++c) pts[i][c] = px[i][c];
    const int s = static_cast<int>((mask >> i) & 1u);
    position[i] = count[s];
    members[s][count[s]++] = i;
  }
  SubsetFit<N> f[2];
  f[0] = fit_subset<N>(pts, members[0], count[0], m.layout);
  if (f[0].error >= out.error) return;
  f[1] = fit_subset<N>(pts, members[1], count[1], m.layout);
  if (f[0].error + f[1].error >= out.error) return;
  const int anchors[2] = {0, ANCHORS2[partition]};
  for (int s = 0; s < 2; ++s) anchor<N>(f[s], position[anchors[s]], m.layout.index_bits);
  Bits bits;
  bits.put(1u << m.mode, m.mode + 1);
  bits.put(static_cast<std::uint32_t>(partition), 6);
  for (int c = 0; c < N; ++c) {
    for (int s = 0; s < 2; ++s) {
      bits.put(static_cast<std::uint32_t>(f[s].q[0][c]), m.layout.colour_bits);
      bits.put(static_cast<std::uint32_t>(f[s].q[1][c]), m.layout.colour_bits);
    }
  }
  for (int s = 0; s < 2; ++s) {
    bits.put(static_cast<std::uint32_t>(f[s].p[0]), 1);
    if (m.layout.pbits == PBits::PerEndpoint) bits.put(static_cast<std::uint32_t>(f[s].p[1]), 1);
  }
  for (int i = 0; i < 16; ++i) {
    const int s = static_cast<int>((mask >> i) & 1u);
    bits.put(f[s].index[position[i]], m.layout.index_bits - (i == anchors[s] ? 1 : 0));
  }
  bits.copy_to(out.bytes);
  out.error = f[0].error + f[1].error;
}

// What one line through each of a partition's subsets is estimated to leave:
// each subset's spread less its covariance's largest eigenvalue. From sums
// of the pixels' values and products, so all 64 partitions cost little.
struct Moments {
  // r, g, b, rr, gg, bb, rg, rb, gb of each pixel.
  std::int32_t m[9][16];
  explicit Moments(const Block& px) {
    for (int i = 0; i < 16; ++i) {
      const std::int32_t r = px[i][0], g = px[i][1], b = px[i][2];
      m[0][i] = r, m[1][i] = g, m[2][i] = b, m[3][i] = r * r, m[4][i] = g * g, m[5][i] = b * b;
      m[6][i] = r * g, m[7][i] = r * b, m[8][i] = g * b;
    }
  }
};

float line_residual(const std::int32_t* sum, int n) {
  if (n < 2) return 0;
  const float inv = 1.0f / static_cast<float>(n);
  const float mr = static_cast<float>(sum[0]), mg = static_cast<float>(sum[1]), mb = static_cast<float>(sum[2]);
  const float c[3][3] = {{static_cast<float>(sum[3]) - mr * mr * inv, static_cast<float>(sum[6]) - mr * mg * inv,
                          static_cast<float>(sum[7]) - mr * mb * inv},
                         {0, static_cast<float>(sum[4]) - mg * mg * inv, static_cast<float>(sum[8]) - mg * mb * inv},
                         {0, 0, static_cast<float>(sum[5]) - mb * mb * inv}};
  const float cov[3][3] = {{c[0][0], c[0][1], c[0][2]}, {c[0][1], c[1][1], c[1][2]}, {c[0][2], c[1][2], c[2][2]}};
  const float trace = cov[0][0] + cov[1][1] + cov[2][2];
  int widest = 0;
  for (int k = 1; k < 3; ++k) widest = cov[k][k] > cov[widest][widest] ? k : widest;
  float v[3] = {cov[widest][0], cov[widest][1], cov[widest][2]};
  for (int it = 0; it < 2; ++it) {
    float w[3];
    for (int a = 0; a < 3; ++a) w[a] = cov[a][0] * v[0] + cov[a][1] * v[1] + cov[a][2] * v[2];
    std::copy(w, w + 3, v);
  }
  const float vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (vv <= 0) return 0;
  float rayleigh = 0;
  for (int a = 0; a < 3; ++a) rayleigh += v[a] * (cov[a][0] * v[0] + cov[a][1] * v[1] + cov[a][2] * v[2]);
  return trace - rayleigh / vv;
}

int best_partition(const Block& px) {
  const Moments mo(px);
  std::int32_t total[9] = {};
  for (int k = 0; k < 9; ++k) {
    for (int i = 0; i < 16; ++i) total[k] += mo.m[k][i];
  }
  int best = 0;
  float best_estimate = 1e30f;
  for (int p = 0; p < 64; ++p) {
    const unsigned mask = PARTITIONS2[p];
    std::int32_t one[9] = {}, zero[9];
    for (int k = 0; k < 9; ++k) {
      for (int i = 0; i < 16; ++i) one[k] += ((mask >> i) & 1u) ? mo.m[k][i] : 0;
      zero[k] = total[k] - one[k];
    }
    const int n1 = __builtin_popcount(mask);
    const float estimate = line_residual(one, n1) + line_residual(zero, 16 - n1);
    if (estimate < best_estimate) best_estimate = estimate, best = p;
  }
  return best;
}

void mode6(const Block& px, Candidate& out) {
  Vec<4> pts[16];
  int members[16];
  for (int i = 0; i < 16; ++i) {
    members[i] = i;
    for (int c = 0; c < 4; ++c) pts[i][c] = px[i][c];
  }
  const Layout l{4, 7, PBits::PerEndpoint};
  SubsetFit<4> f = fit_subset<4>(pts, members, 16, l);
  if (f.error >= out.error) return;
  anchor<4>(f, 0, 4);
  Bits bits;
  bits.put(1u << 6, 7);
  for (int c = 0; c < 4; ++c) {
    bits.put(static_cast<std::uint32_t>(f.q[0][c]), 7);
    bits.put(static_cast<std::uint32_t>(f.q[1][c]), 7);
  }
  bits.put(static_cast<std::uint32_t>(f.p[0]), 1);
  bits.put(static_cast<std::uint32_t>(f.p[1]), 1);
  for (int i = 0; i < 16; ++i) bits.put(f.index[i], i == 0 ? 3 : 4);
  bits.copy_to(out.bytes);
  out.error = f.error;
}

// Modes 4 and 5 code a block's colour and one scalar channel apart.
// rotation 0 keeps alpha as the scalar; 1..3 swap alpha with R, G or B, so
// that channel has the scalar endpoints and indices. Mode 4 has 5-bit
// colour and 6-bit scalar endpoints, 3-bit indices for the colour
// (index_select 1) or for the scalar (0) and 2-bit ones for the other;
// mode 5 has 7- and 8-bit endpoints and 2-bit indices for both.
void rotated_mode(const Block& px, int mode, int rotation, int index_select, Candidate& out) {
  Vec<3> colour[16];
  Vec<1> scalar[16];
  int members[16];
  for (int i = 0; i < 16; ++i) {
    members[i] = i;
    Pixel p = px[i];
    if (rotation > 0) std::swap(p[3], p[rotation - 1]);
    for (int c = 0; c < 3; ++c) colour[i][c] = p[c];
    scalar[i][0] = p[3];
  }
  const bool four = mode == 4;
  const int colour_endpoint = four ? 5 : 7, scalar_endpoint = four ? 6 : 8;
  const int colour_bits = four && index_select ? 3 : 2, scalar_bits = four && !index_select ? 3 : 2;
  SubsetFit<3> fc = fit_subset<3>(colour, members, 16, Layout{colour_bits, colour_endpoint, PBits::None});
  if (fc.error >= out.error) return;
  SubsetFit<1> fa = fit_subset<1>(scalar, members, 16, Layout{scalar_bits, scalar_endpoint, PBits::None});
  if (fc.error + fa.error >= out.error) return;
  anchor<3>(fc, 0, colour_bits);
  anchor<1>(fa, 0, scalar_bits);
  Bits bits;
  bits.put(1u << mode, mode + 1);
  bits.put(static_cast<std::uint32_t>(rotation), 2);
  if (four) bits.put(static_cast<std::uint32_t>(index_select), 1);
  for (int c = 0; c < 3; ++c) {
    bits.put(static_cast<std::uint32_t>(fc.q[0][c]), colour_endpoint);
    bits.put(static_cast<std::uint32_t>(fc.q[1][c]), colour_endpoint);
  }
  bits.put(static_cast<std::uint32_t>(fa.q[0][0]), scalar_endpoint);
  bits.put(static_cast<std::uint32_t>(fa.q[1][0]), scalar_endpoint);
  // The 2-bit indices come first (the colour's when both are), then the 3-bit ones.
  const bool scalar_first = four && index_select;
  const std::uint8_t* first = scalar_first ? fa.index : fc.index;
  const std::uint8_t* second = scalar_first ? fc.index : fa.index;
  const int first_bits = scalar_first ? scalar_bits : colour_bits, second_bits = scalar_first ? colour_bits : scalar_bits;
  for (int i = 0; i < 16; ++i) bits.put(first[i], i == 0 ? first_bits - 1 : first_bits);
  for (int i = 0; i < 16; ++i) bits.put(second[i], i == 0 ? second_bits - 1 : second_bits);
  bits.copy_to(out.bytes);
  out.error = fc.error + fa.error;
}

void mode5(const Block& px, int rotation, Candidate& out) { rotated_mode(px, 5, rotation, 0, out); }
void mode4(const Block& px, int rotation, int index_select, Candidate& out) {
  rotated_mode(px, 4, rotation, index_select, out);
}

// A block's colours, their mean and how far they spread from it, for
// choosing the rotation and whether finer endpoints are worth a try.
struct BlockLine {
  Vec<3> pts[16];
  Vec<3> mean{};
  float spread = 0;  // the sum of squared distances from the mean
  explicit BlockLine(const Block& px) {
    for (int i = 0; i < 16; ++i) {
      for (int c = 0; c < 3; ++c) pts[i][c] = px[i][c], mean[c] += px[i][c] / 16.0f;
    }
    for (const Vec<3>& p : pts) {
      for (int c = 0; c < 3; ++c) spread += (p[c] - mean[c]) * (p[c] - mean[c]);
    }
  }
};

// The rotation of modes 4 and 5 estimated to leave the least error.
// Rotation r gives channel r-1 indices of its own; the other two share a
// line, whose error is their covariance's smaller eigenvalue, plus what
// spacing the indices along each costs.
int best_rotation(const BlockLine& line) {
  float cov[3][3] = {};
  for (const Vec<3>& p : line.pts) {
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) cov[a][b] += (p[a] - line.mean[a]) * (p[b] - line.mean[b]);
    }
  }
  float estimate[3];
  for (int c = 0; c < 3; ++c) {
    const int a = (c + 1) % 3, b = (c + 2) % 3;
    const float half = (cov[a][a] + cov[b][b]) / 2;
    const float spread = std::sqrt((cov[a][a] - cov[b][b]) * (cov[a][a] - cov[b][b]) / 4 + cov[a][b] * cov[a][b]);
    const float off_line = half - spread, along = half + spread;
    // 3-bit indices on the line and 2-bit on the channel, or the other way.
    estimate[c] = off_line + std::min(along / 49 + cov[c][c] / 9, along / 9 + cov[c][c] / 49);
  }
  return static_cast<int>(std::min_element(estimate, estimate + 3) - estimate) + 1;
}

// A spread below which endpoint precision counts for more than index
// precision: samples within some 2 of their mean, as in flat blocks.
constexpr float SMOOTH_BLOCK_SPREAD = 16 * 3 * 4;

// A block error (summed squares) above which two subsets are tried: some 20
// per sample. Searched on every block, partitions cost four times the
// rest of the block for some 0.2 dB on a packed map.
constexpr int PARTITION_WORTHWHILE_ERROR = 1000;

}  // namespace

void encode_bc7(const Block& block, bool opaque, std::uint8_t* out) {
  // A block of a map with alpha may still be opaque throughout.
  bool all_opaque = true;
  for (const Pixel& p : block) all_opaque = all_opaque && p[3] == 255;
  opaque = opaque || all_opaque;
  Candidate best;
  if (!opaque) {
    // Alpha on the one line with the colour, or apart from it.
    mode6(block, best);
    mode5(block, 0, best);
    mode4(block, 0, 1, best);
    mode4(block, 0, 0, best);
    if (best.error > PARTITION_WORTHWHILE_ERROR) two_subsets<4>(block, best_partition(block), MODE7, best);
  } else {
    // On an opaque packed map one channel with indices of its own (mode
    // 4's rotation) wins nine blocks in ten over one line through all three
    // (mode 6), which seldom beats it by enough to repay its search.
    const BlockLine line(block);
    const int rotation = best_rotation(line);
    mode4(block, rotation, 1, best);
    mode4(block, rotation, 0, best);
    // Where indices matter little, mode 5's finer endpoints do.
    if (line.spread < SMOOTH_BLOCK_SPREAD) mode5(block, rotation, best);
    // An edge through the block: two lines, on the partition estimated
    // best. Only blocks one line leaves far off repay the search.
    if (best.error > PARTITION_WORTHWHILE_ERROR) two_subsets<3>(block, best_partition(block), MODE1, best);
  }
  std::memcpy(out, best.bytes, 16);
}

}  // namespace varnello::gpu
