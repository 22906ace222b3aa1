// The encoder's filter choice against the PNG filters written out plainly,
// at every pixel size and at widths around the vector lengths.
#include "image/png_row_filter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

// f is the filter type as PNG numbers it, a the byte to the left, b above, c above left. They are
// ints so that the average does not wrap: 200 and 100 give 150, where a byte sum would give 22.
std::uint8_t reference_predict(int f, int a, int b, int c) {
  switch (f) {
    case 1: return static_cast<std::uint8_t>(a);
    case 2: return static_cast<std::uint8_t>(b);
    case 3: return static_cast<std::uint8_t>((a + b) / 2);
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Ties go to a, then b, as PNG requires. With a = 10, b = 20, c = 15, p is 15 and the
      // distances are 5, 5 and 0, so c is taken.
      return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    default: return 0;
  }
}

std::vector<std::uint8_t> reference_filter(const std::vector<std::uint8_t>& cur, const std::vector<std::uint8_t>& prev,
                                           std::size_t bpp) {
  const std::size_t n = cur.size();
  std::vector<std::uint8_t> best;
  long best_sum = -1;
  for (int f = 0; f < 5; ++f) {
    std::vector<std::uint8_t> row{static_cast<std::uint8_t>(f)};
    long sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Neighbours left of the first pixel count as 0, and left means one whole pixel back, bpp
      // bytes, not one byte.
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      const auto d = static_cast<std::uint8_t>(cur[i] - reference_predict(f, a, b, c));
      row.push_back(d);
      // Differences are weighed as signed bytes, so 0xff costs 1 and 0x80 costs 128.
      sum += std::abs(static_cast<std::int8_t>(d));
    }
    // Strictly smaller, so the lowest filter number wins a tie: all-zero rows give None. The
    // encoder's filter must break ties alike for the rows to match.
    if (best_sum < 0 || sum < best_sum) {
      best_sum = sum;
      best = row;
    }
  }
  return best;
}

TEST(PngRowFilter, SameAsThePlainFiltersAtEveryWidthAndPixelSize) {
  std::uint32_t state = 99;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  int chosen[5] = {};
  for (const std::size_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (std::size_t pixels = 1; pixels <= 70; ++pixels) {
      const std::size_t n = pixels * bpp;
      // Rows of each kind: noise (values near 0 and 255 wrap), a ramp
      // (Sub, Average and Paeth win), flat under flat (None and Up tie).
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(::testing::Message() << bpp << " bytes a pixel, " << pixels << " pixels, kind " << kind);
        std::vector<std::uint8_t> prev(n), cur(n);
        for (std::size_t i = 0; i < n; ++i) {
          switch (kind) {
            case 0: prev[i] = static_cast<std::uint8_t>(next()); cur[i] = static_cast<std::uint8_t>(next()); break;
            case 1: prev[i] = static_cast<std::uint8_t>(3 * i + next() % 3); cur[i] = static_cast<std::uint8_t>(3 * i + 5 + next() % 3); break;
            case 2: prev[i] = static_cast<std::uint8_t>(i * 7 / bpp); cur[i] = static_cast<std::uint8_t>(prev[i] + (next() & 1)); break;
            default: prev[i] = 0; cur[i] = 0; break;
          }
        }
        // Filled with a marker, so a byte the filter fails to write will usually differ from the
        // expected row.
        std::vector<std::uint8_t> out(n + 1, 0xee);
        varnello::image::filter_png_row(cur.data(), prev.data(), n, bpp, out.data());
        const std::vector<std::uint8_t> expected = reference_filter(cur, prev, bpp);
        EXPECT_EQ(out, expected);
        // The modulo keeps the index in bounds even if the filter byte is wrong, which the
        // comparison above has then reported.
        ++chosen[out[0] % 5];
      }
    }
  }
  // The rows made each filter win somewhere.
  for (int f = 0; f < 5; ++f) EXPECT_GT(chosen[f], 0) << "filter " << f << " never chosen";
}

}  // namespace
