/*
 * Picks a PNG filter for one row in two passes over the raw bytes: the first adds up the cost of
 * each of the five filters, the second writes the row with the cheapest. Both passes take the
 * first pixel through scalar code, the middle sixteen bytes at a time where SSE2 is there, and the
 * tail through scalar code again. Scalar and vector code must therefore agree byte for byte.
 */
#include "image/png_row_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnello::image {

namespace {

// A filtered byte read as signed: its distance from zero.
inline unsigned cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// With p = a + b - c, these are the distances of p from a, b and c. Ties go to a, then b, as PNG
// decoders expect, so the comparisons must stay <=. For 10, 20 and 12 the distances are 8, 2 and
// 6, so b is taken.
inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// The prediction of filter f from the left (a), above (b) and upper left (c).
inline std::uint8_t predict(int f, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  switch (f) {
    case 1: return a;
    case 2: return b;
    case 3: return static_cast<std::uint8_t>((a + b) >> 1);
    case 4: return paeth(a, b, c);
    default: return 0;
  }
}

// Bytes [from, to) the plain way: each filter's cost into sum, or with
// out, the bytes of filter f.
void scalar_costs(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t to,
                  std::size_t bpp, std::uint64_t* sum) {
  for (std::size_t i = from; i < to; ++i) {
    // The first bpp bytes have no left neighbour, so a and c count as zero; the test also keeps i
    // - bpp from wrapping.
    const std::uint8_t a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    // The difference wraps modulo 256: 3 - 5 becomes 254, which costs 2.
    for (int f = 0; f < 5; ++f) sum[f] += cost(static_cast<std::uint8_t>(cur[i] - predict(f, a, b, c)));
  }
}

void scalar_filter(int f, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t to,
                   std::size_t bpp, std::uint8_t* out) {
  for (std::size_t i = from; i < to; ++i) {
    const std::uint8_t a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    out[i] = static_cast<std::uint8_t>(cur[i] - predict(f, a, b, c));
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time from bpp on: every prediction reads the raw rows,
// so no byte waits for another.
struct Lanes {
  __m128i x, a, b, c;
  // Needs i >= bpp and i + 16 <= n, as the loads reach back bpp bytes and forward sixteen.
  Lanes(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t i, std::size_t bpp)
      : x(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i))),
        a(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp))),
        b(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i))),
        c(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp))) {}
};

// For 3 and 4 pavgb gives 4; the low bits differ, so 1 comes off, matching (3 + 4) >> 1.
inline __m128i average(__m128i a, __m128i b) {
  // pavgb rounds up; the filter rounds down.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth's choice on eight 16-bit lanes.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  // The sum of the two differences is a + b - 2c, which can reach 510 in size, hence the 16-bit
  // lanes.
  const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
  // The scalar <= tests are negated into greater-than, so ties still go to a.
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
  return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i paeth(const Lanes& l) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = paeth16(_mm_unpacklo_epi8(l.a, z), _mm_unpacklo_epi8(l.b, z), _mm_unpacklo_epi8(l.c, z));
  const __m128i hi = paeth16(_mm_unpackhi_epi8(l.a, z), _mm_unpackhi_epi8(l.b, z), _mm_unpackhi_epi8(l.c, z));
  // Each lane holds one of the input bytes, so the saturating pack changes no value.
  return _mm_packus_epi16(lo, hi);
}

inline __m128i filtered(int f, const Lanes& l) {
  switch (f) {
    case 1: return _mm_sub_epi8(l.x, l.a);
    case 2: return _mm_sub_epi8(l.x, l.b);
    case 3: return _mm_sub_epi8(l.x, average(l.a, l.b));
    case 4: return _mm_sub_epi8(l.x, paeth(l));
    default: return l.x;
  }
}

// The sum of the sixteen costs, in two 64-bit lanes.
inline __m128i cost16(__m128i d) {
  const __m128i z = _mm_setzero_si128();
  // The unsigned minimum of d and -d equals the scalar cost: 250 gives 6, and 128 stays 128.
  return _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(z, d)), z);
}

std::size_t vector_costs(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                         std::uint64_t* sum) {
  __m128i acc[5] = {};
  std::size_t i = bpp;
  for (; i + 16 <= n; i += 16) {
    const Lanes l(cur, prev, i, bpp);
    for (int f = 0; f < 5; ++f) acc[f] = _mm_add_epi64(acc[f], cost16(filtered(f, l)));
  }
  for (int f = 0; f < 5; ++f) {
    sum[f] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc[f])) +
              static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc[f], acc[f])));
  }
  // The first index not yet counted; the scalar code goes on from here.
  return i;
}

std::size_t vector_filter(int f, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                          std::uint8_t* out) {
  std::size_t i = bpp;
  for (; i + 16 <= n; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filtered(f, Lanes(cur, prev, i, bpp)));
  }
  return i;
}
#endif

}  // namespace

// out must not overlap cur or prev: predictions read raw bytes, which an overlapping write would
// already have replaced.
void filter_png_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                    std::uint8_t* out) {
  std::uint64_t sum[5] = {};
  const std::size_t head = std::min(n, bpp);
  scalar_costs(cur, prev, 0, head, bpp, sum);
  std::size_t done = head;
#if defined(__SSE2__)
  // With n = 40 and bpp = 3, the vector loop covers bytes 3 to 34 and the scalar call below the
  // last five.
  if (n > bpp) done = vector_costs(cur, prev, n, bpp, sum);
#endif
  scalar_costs(cur, prev, done, n, bpp, sum);
  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sum[f] < sum[best]) best = f;
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::uint8_t* d = out + 1;
  if (best == 0) {
    std::memcpy(d, cur, n);
    return;
  }
  scalar_filter(best, cur, prev, 0, head, bpp, d);
  done = head;
#if defined(__SSE2__)
  if (n > bpp) done = vector_filter(best, cur, prev, n, bpp, d);
#endif
  scalar_filter(best, cur, prev, done, n, bpp, d);
}

}  // namespace varnello::image
