/*
 * Extracts one component of a normal map at a wanted size and depth. components_of first brings
 * either kind of input to interleaved 16-bit X, Y and third samples; normal_component then
 * rebuilds Z where needed, resizes all three together, and decodes, corrects and encodes the one
 * asked for. Z has to be rebuilt before the resize, and all three are resized even for one
 * component, because restoring unit length needs the whole vector.
 */
#include "engine/normal_map.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/convert.h"
#include "engine/parallel.h"

namespace varnello::engine {

namespace {

// The map's X, Y and third channel as 16-bit samples, interleaved; `third`
// false when the map has none.
struct Components {
  WideImage xyz;
  bool third = true;
};

Components components_of(const Input& input) {
  Components out;
  if (const auto* w = std::get_if<WideImage>(&input)) {
    if (w->channels == 1) throw std::invalid_argument("a normal map has two or more channels, not gray alone");
    out.xyz = WideImage(w->size, 3);
    out.third = w->channels >= 3;
    const std::size_t pixels = WideImage::count(w->size, 1);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint16_t* s = w->samples.data() + i * static_cast<std::size_t>(w->channels);
      std::uint16_t* d = out.xyz.samples.data() + 3 * i;
      d[0] = s[0];
      d[1] = s[1];
      // With two channels s[2] would already belong to the next pixel, so 0 is stored until Z is
      // rebuilt.
      d[2] = out.third ? s[2] : 0;
    }
    return out;
  }
  const auto& r = std::get<Raster>(input);
  if (r.mode() == Mode::Bilevel || r.mode() == Mode::L || r.mode() == Mode::P) {
    throw std::invalid_argument("a normal map has two or more channels, not gray alone");
  }
  // Noted before the conversion, because to_display turns gray+alpha into RGBA: X is then in s[0]
  // and Y in s[3].
  const bool gray_alpha = r.mode() == Mode::LA;
  const Raster shown = to_display(r);  // "RGB" or "RGBA"
  const int c = shown.channels();
  out.xyz = WideImage(r.size(), 3);
  out.third = !gray_alpha;
  const std::size_t pixels = WideImage::count(r.size(), 1);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = shown.data() + i * static_cast<std::size_t>(c);
    std::uint16_t* d = out.xyz.samples.data() + 3 * i;
    d[0] = to_16bit(s[0]);
    d[1] = to_16bit(gray_alpha ? s[3] : s[1]);
    d[2] = gray_alpha ? 0 : to_16bit(s[2]);
  }
  return out;
}

// Maps 0..65535 to -1..1; encode is the inverse, rounded to the nearest sample.
double decode(std::uint16_t v) { return v / 65535.0 * 2.0 - 1.0; }
std::uint16_t encode(double c) { return static_cast<std::uint16_t>(std::floor((c + 1.0) * 0.5 * 65535.0 + 0.5)); }

}  // namespace

std::vector<std::uint16_t> normal_component(const Input& input, NormalPart part, Size target, unsigned max) {
  if (part.component < 0 || part.component > 2) throw std::invalid_argument("a normal's component is x, y or z");
  Components map = components_of(input);
  std::vector<std::uint16_t>& s = map.xyz.samples;
  const std::size_t pixels = WideImage::count(map.xyz.size, 1);
  bool rebuild = !map.third;
  if (!rebuild) {
    rebuild = true;
    // Stops at the first non-zero sample: a single one is enough to keep the stored Z.
    for (std::size_t i = 0; i < pixels && rebuild; ++i) rebuild = s[3 * i + 2] == 0;
  }
  if (rebuild) {
    for (std::size_t i = 0; i < pixels; ++i) {
      const double x = decode(s[3 * i]), y = decode(s[3 * i + 1]);
      // x = 0.6 and y = 0 give z = 0.8. Where x and y alone are longer than 1, the max keeps the
      // root from a negative number and z becomes 0.
      s[3 * i + 2] = encode(std::sqrt(std::max(0.0, 1.0 - x * x - y * y)));
    }
  }
  const bool resized = map.xyz.size != target;
  if (resized) map.xyz = resize_bicubic(map.xyz, target);
  const std::size_t n = WideImage::count(target, 1);
  std::vector<std::uint16_t> out(n);
  const std::uint16_t* v = map.xyz.samples.data();
  const int k = part.component;
  parallel_for(static_cast<std::ptrdiff_t>(n), 8, [&](std::ptrdiff_t i0, std::ptrdiff_t i1) {
    for (std::ptrdiff_t i = i0; i < i1; ++i) {
      const std::uint16_t* p = v + 3 * i;
      double c = decode(p[k]);
      // A map already at the target size keeps its vectors as stored, even those that are not of
      // unit length.
      if (resized) {
        const double x = decode(p[0]), y = decode(p[1]), z = decode(p[2]);
        const double length = std::sqrt(x * x + y * y + z * z);
        if (length > 0) c /= length;
      }
      if (k == 1 && part.flip_green) c = -c;
      // At max 255, -1 gives 0, 0 gives floor(127.5 + 0.5) = 128 and 1 gives 255; the clamp keeps
      // the cast in range.
      out[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(
          std::clamp(std::floor((c + 1.0) * 0.5 * max + 0.5), 0.0, static_cast<double>(max)));
    }
  });
  return out;
}

}  // namespace varnello::engine
