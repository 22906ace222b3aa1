// BC7: of its eight modes the encoder searches those that carry a packed
// map best. Mode 6 (one line through RGBA, 4-bit indices) for smooth
// blocks; mode 5 with each rotation, so one channel gets indices of its own
// when it does not follow the others; mode 1 (two subsets) on the few
// partitions that match the block's own splits. Each is fitted along its
// principal axis, refitted by least squares on the indices, and scored by
// the exact decoded error; the lowest wins.
#include <algorithm>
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
  Vec<N> local[16];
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

// rotation 0 keeps alpha apart; 1..3 swap alpha with R, G or B, so that
// channel has the scalar endpoints and indices.
void mode5(const Block& px, int rotation, Candidate& out) {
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
  SubsetFit<3> fc = fit_subset<3>(colour, members, 16, Layout{2, 7, PBits::None});
  if (fc.error >= out.error) return;
  SubsetFit<1> fa = fit_subset<1>(scalar, members, 16, Layout{2, 8, PBits::None});
  if (fc.error + fa.error >= out.error) return;
  anchor<3>(fc, 0, 2);
  anchor<1>(fa, 0, 2);
  Bits bits;
  bits.put(1u << 5, 6);
  bits.put(static_cast<std::uint32_t>(rotation), 2);
  for (int c = 0; c < 3; ++c) {
    bits.put(static_cast<std::uint32_t>(fc.q[0][c]), 7);
    bits.put(static_cast<std::uint32_t>(fc.q[1][c]), 7);
  }
  bits.put(static_cast<std::uint32_t>(fa.q[0][0]), 8);
  bits.put(static_cast<std::uint32_t>(fa.q[1][0]), 8);
  for (int i = 0; i < 16; ++i) bits.put(fc.index[i], i == 0 ? 1 : 2);
  for (int i = 0; i < 16; ++i) bits.put(fa.index[i], i == 0 ? 1 : 2);
  bits.copy_to(out.bytes);
  out.error = fc.error + fa.error;
}

void mode1(const Block& px, int partition, Candidate& out) {
  Vec<3> pts[16];
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) pts[i][c] = px[i][c];
  }
  const std::uint16_t mask = PARTITIONS2[partition];
  int members[2][16], count[2] = {0, 0}, slot[16];
  for (int i = 0; i < 16; ++i) {
    const int s = (mask >> i) & 1;
    slot[i] = count[s];
    members[s][count[s]++] = i;
  }
  const Layout l{3, 6, PBits::Shared};
  SubsetFit<3> f[2];
  int error = 0;
  for (int s = 0; s < 2; ++s) {
    f[s] = fit_subset<3>(pts, members[s], count[s], l);
    error += f[s].error;
    if (error >= out.error) return;
  }
  anchor<3>(f[0], 0, 3);
  anchor<3>(f[1], slot[ANCHORS2[partition]], 3);
  Bits bits;
  bits.put(2u, 2);
  bits.put(static_cast<std::uint32_t>(partition), 6);
  for (int c = 0; c < 3; ++c) {
    for (int s = 0; s < 2; ++s) {
      bits.put(static_cast<std::uint32_t>(f[s].q[0][c]), 6);
      bits.put(static_cast<std::uint32_t>(f[s].q[1][c]), 6);
    }
  }
  bits.put(static_cast<std::uint32_t>(f[0].p[0]), 1);
  bits.put(static_cast<std::uint32_t>(f[1].p[0]), 1);
  for (int i = 0; i < 16; ++i) {
    const int s = (mask >> i) & 1;
    const bool is_anchor = i == 0 || i == ANCHORS2[partition];
    bits.put(f[s].index[slot[i]], is_anchor ? 2 : 3);
  }
  bits.copy_to(out.bytes);
  out.error = error;
}

// Without a popcount instruction in the baseline instruction set.
inline int bits_set(std::uint16_t v) {
  v = static_cast<std::uint16_t>(v - ((v >> 1) & 0x5555));
  v = static_cast<std::uint16_t>((v & 0x3333) + ((v >> 2) & 0x3333));
  v = static_cast<std::uint16_t>((v + (v >> 4)) & 0x0F0F);
  return (v + (v >> 8)) & 0x1F;
}

// The partitions nearest the block's own splits: each channel and the
// principal axis cut at their mean.
// A block's colours with their mean and principal axis, which choosing the
// rotation and the partitions both start from.
struct BlockLine {
  Vec<3> pts[16];
  Vec<3> mean{};
  Vec<3> axis{};
  explicit BlockLine(const Block& px) {
    for (int i = 0; i < 16; ++i) {
      for (int c = 0; c < 3; ++c) pts[i][c] = px[i][c], mean[c] += px[i][c] / 16.0f;
    }
    axis = principal_axis<3>(pts, 16, mean);
  }
};

int nearest_partitions(const BlockLine& line, int* found, int most) {
  std::uint16_t splits[4];
  int n_splits = 0;
  const auto& pts = line.pts;
  const auto& mean = line.mean;
  const auto& axis = line.axis;
  for (int c = 0; c < 4; ++c) {
    std::uint16_t m = 0;
    for (int i = 0; i < 16; ++i) {
      const float v = c < 3 ? pts[i][c] - mean[c] : dot<3>(pts[i], axis) - dot<3>(mean, axis);
      if (v > 0) m = static_cast<std::uint16_t>(m | (1u << i));
    }
    if (m != 0 && m != 0xFFFF) splits[n_splits++] = m;
  }
  int count = 0;
  for (int s = 0; s < n_splits && count < most; ++s) {
    int best = 0, best_d = 99;
    for (int p = 0; p < 64; ++p) {
      const int d = bits_set(static_cast<std::uint16_t>(splits[s] ^ PARTITIONS2[p]));
      const int dist = std::min(d, 16 - d);
      if (dist < best_d) best_d = dist, best = p;
    }
    if (std::find(found, found + count, best) == found + count) found[count++] = best;
  }
  return count;
}

// The channel that follows the block's principal axis least: the one mode
// 5 gives indices of its own.
int loosest_channel(const BlockLine& line) {
  const auto& pts = line.pts;
  const auto& mean = line.mean;
  const auto& axis = line.axis;
  float residual[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    Vec<3> d;
    for (int c = 0; c < 3; ++c) d[c] = pts[i][c] - mean[c];
    const float t = dot<3>(d, axis);
    for (int c = 0; c < 3; ++c) residual[c] += (d[c] - t * axis[c]) * (d[c] - t * axis[c]);
  }
  return static_cast<int>(std::max_element(residual, residual + 3) - residual);
}

constexpr int PARTITIONS_TRIED = 2;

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
  } else {
    // Mode 6 wins an opaque packed map's block in fifty: its one line
    // through three unrelated channels rarely fits. What does is a channel
    // apart (mode 5) or two subsets (mode 1).
    const BlockLine line(block);
    mode5(block, loosest_channel(line) + 1, best);
    int partitions[4];
    const int n = nearest_partitions(line, partitions, PARTITIONS_TRIED);
    for (int i = 0; i < n && best.error > 0; ++i) mode1(block, partitions[i], best);
  }
  std::memcpy(out, best.bytes, 16);
}

}  // namespace varnello::gpu
