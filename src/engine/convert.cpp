/*
 * Converts images between colour models row by row. to_gray brings each model down to one byte a
 * pixel, and to_display to L, RGB or RGBA; both allocate the output first and hand for_rows a
 * lambda that fills one row from its source row. GrayRows does the gray conversion on rows its
 * caller supplies, using the same luma and ink helpers but its own switch, so a change to the
 * per-pixel rules in one must be made in the other.
 */
#include "engine/convert.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "engine/parallel.h"

namespace varnello::engine {

namespace {

inline std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  // The weights add up to 1000, so white stays 255 and the result can't overflow a byte. Adding
  // 500 rounds: pure red gives 76745 / 1000 = 76.
  return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// CMYK is taken as subtractive ink over white with black as a multiplier:
// R = (255 - C) * (255 - K) / 255, rounded, and so on. Unlike the naive
// 255 - C it makes pure black ink (K = 255) black.
inline std::uint8_t ink(unsigned c, unsigned k) {
  // Adding 127 rounds to nearest: c = 100, k = 50 gives 155 * 205 = 31775, and 31902 / 255 = 125
  // where plain division would give 124.
  return static_cast<std::uint8_t>(((255 - c) * (255 - k) + 127) / 255);
}

// Runs fn(src_row, dst_row) for every row, rows spread over the threads.
template <typename Fn>
void for_rows(const Raster& src, Raster& dst, Fn fn) {
  parallel_for(src.height(), static_cast<std::size_t>(src.width()), [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    // The range is half-open, y0 to y1 - 1. Rows may run at the same time, so fn must write only
    // to its own dst row.
    for (auto y = static_cast<int>(y0); y < y1; ++y) fn(src.row(y), dst.row(y));
  });
}

// Luma of all 256 palette entries, so a palette image costs one lookup a pixel.
void palette_luma(const Raster& image, std::uint8_t (&table)[256]) {
  const auto pal = image.palette();
  // Entries are three bytes each, R, G, B, so the palette must hold 768 bytes.
  for (std::size_t i = 0; i < 256; ++i) table[i] = luma(pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]);
}

Raster copy_pixels(const Raster& image) { return image.clone(); }

}  // namespace

Raster to_gray(const Raster& image) {
  if (image.empty()) throw std::invalid_argument("to_gray: empty image");
  // Already gray: leave before an output raster is allocated.
  if (image.mode() == Mode::L) return copy_pixels(image);
  Raster out(Mode::L, image.width(), image.height());
  const int w = image.width();
  switch (image.mode()) {
    case Mode::L:
      break;
    case Mode::Bilevel:
      // Stored as 0/255 already; anything non-zero counts as set.
      for_rows(image, out, [w](const std::uint8_t* s, std::uint8_t* d) {
        for (int x = 0; x < w; ++x) d[x] = s[x] ? 255 : 0;
      });
      break;
    case Mode::LA:
      for_rows(image, out, [w](const std::uint8_t* s, std::uint8_t* d) {
        // Pixels are gray, alpha pairs; the alpha byte is stepped over.
        for (int x = 0; x < w; ++x) d[x] = s[2 * x];
      });
      break;
    case Mode::P:
    case Mode::PA: {
      std::uint8_t table[256];
      palette_luma(image, table);
      const int step = image.channels();
      for_rows(image, out, [w, step, &table](const std::uint8_t* s, std::uint8_t* d) {
        // The index is the first byte of a pixel in both models, so the step alone tells P from
        // PA.
        for (int x = 0; x < w; ++x) d[x] = table[s[step * x]];
      });
      break;
    }
    case Mode::RGB:
    case Mode::RGBA: {
      const int step = image.channels();
      for_rows(image, out, [w, step](const std::uint8_t* s, std::uint8_t* d) {
        for (int x = 0; x < w; ++x) {
          // RGB and RGBA differ here only in the step; the alpha byte is never read.
          const std::uint8_t* p = s + step * x;
          d[x] = luma(p[0], p[1], p[2]);
        }
      });
      break;
    }
    case Mode::CMYK:
      for_rows(image, out, [w](const std::uint8_t* s, std::uint8_t* d) {
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* p = s + 4 * x;
          // Ink is turned into RGB first, with K in the fourth byte, and luma is taken of that.
          d[x] = luma(ink(p[0], p[3]), ink(p[1], p[3]), ink(p[2], p[3]));
        }
      });
      break;
  }
  return out;
}

GrayRows::GrayRows(Mode mode, const std::uint8_t* palette) : mode_(mode) {
  // The table is filled once here so that convert needs no palette. With a null palette it stays
  // zero and each index converts to 0.
  if ((mode == Mode::P || mode == Mode::PA) && palette != nullptr) {
    for (std::size_t i = 0; i < 256; ++i) palette_luma_[i] = luma(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
  }
}

// Reads w pixels of the model given to the constructor and writes w bytes. It changes no member,
// so one object can serve several rows.
void GrayRows::convert(const std::uint8_t* s, std::uint8_t* d, int w) const {
  switch (mode_) {
    case Mode::L:
      // memcpy requires that the two rows don't overlap.
      std::memcpy(d, s, static_cast<std::size_t>(w));
      break;
    case Mode::Bilevel:
      for (int x = 0; x < w; ++x) d[x] = s[x] ? 255 : 0;
      break;
    case Mode::LA:
      for (int x = 0; x < w; ++x) d[x] = s[2 * x];
      break;
    case Mode::P:
    case Mode::PA: {
      const int step = channels_of(mode_);
      for (int x = 0; x < w; ++x) d[x] = palette_luma_[s[step * x]];
      break;
    }
    case Mode::RGB:
    case Mode::RGBA: {
      const int step = channels_of(mode_);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = s + step * x;
        d[x] = luma(p[0], p[1], p[2]);
      }
      break;
    }
    case Mode::CMYK:
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = s + 4 * x;
        d[x] = luma(ink(p[0], p[3]), ink(p[1], p[3]), ink(p[2], p[3]));
      }
      break;
  }
}

Raster to_display(Raster&& image) {
  const Mode m = image.mode();
  // An empty image isn't handed on, whatever its model: it falls through to the copying overload,
  // which throws for it.
  if (!image.empty() && (m == Mode::L || m == Mode::RGB || m == Mode::RGBA)) return std::move(image);
  return to_display(static_cast<const Raster&>(image));
}

Raster to_display(const Raster& image) {
  if (image.empty()) throw std::invalid_argument("to_display: empty image");
  const int w = image.width();
  switch (image.mode()) {
    case Mode::L:
    case Mode::RGB:
    case Mode::RGBA:
      return copy_pixels(image);
    case Mode::Bilevel: {
      Raster out(Mode::L, image.width(), image.height());
      for_rows(image, out, [w](const std::uint8_t* s, std::uint8_t* d) {
        // Any non-zero byte becomes 255, as in to_gray.
        for (int x = 0; x < w; ++x) d[x] = s[x] ? 255 : 0;
      });
      return out;
    }
    case Mode::LA: {
      Raster out(Mode::RGBA, image.width(), image.height());
      for_rows(image, out, [w](const std::uint8_t* s, std::uint8_t* d) {
        for (int x = 0; x < w; ++x) {
          // The gray value is repeated in R, G and B, and alpha is carried over unchanged.
          d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[2 * x];
          d[4 * x + 3] = s[2 * x + 1];
        }
      });
      return out;
    }
    case Mode::P: {
      Raster out(Mode::RGB, image.width(), image.height());
      const auto pal = image.palette();
      for_rows(image, out, [w, pal](const std::uint8_t* s, std::uint8_t* d) {
        // Index 5 copies palette bytes 15 to 17 into the pixel.
        for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, pal.data() + 3 * s[x], 3);
      });
      return out;
    }
    case Mode::PA: {
      Raster out(Mode::RGBA, image.width(), image.height());
      const auto pal = image.palette();
      for_rows(image, out, [w, pal](const std::uint8_t* s, std::uint8_t* d) {
        for (int x = 0; x < w; ++x) {
          // Colour comes from the palette entry, alpha from the pixel's own second byte.
          std::memcpy(d + 4 * x, pal.data() + 3 * s[2 * x], 3);
          d[4 * x + 3] = s[2 * x + 1];
        }
      });
      return out;
    }
    case Mode::CMYK: {
      Raster out(Mode::RGB, image.width(), image.height());
      for_rows(image, out, [w](const std::uint8_t* s, std::uint8_t* d) {
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* p = s + 4 * x;
          // Each colour is scaled by the shared K, so K = 255 gives 0 in all three. No luma step
          // follows, unlike in to_gray.
          d[3 * x] = ink(p[0], p[3]);
          d[3 * x + 1] = ink(p[1], p[3]);
          d[3 * x + 2] = ink(p[2], p[3]);
        }
      });
      return out;
    }
  }
  // The cases above all return, so this is reached only by a mode value that none of them names.
  throw std::invalid_argument("to_display: unknown colour model");
}

}  // namespace varnello::engine
