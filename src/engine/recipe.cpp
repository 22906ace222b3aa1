/*
 * Turns a recipe, a list of channel sources, and its input images into one packed map of three or
 * four channels. The recipe is checked first, then the target size is chosen, and only then are
 * planes made, so the later steps index inputs without testing them again. At 8 bits each channel
 * becomes a row source and the sources are joined in a MergedRows; at 16 bits whole planes are
 * brought to the target size and interleaved at once. The 8-bit row sources may refer to the
 * caller's images, so the inputs must stay alive until the rows have been read.
 */
#include "engine/recipe.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "engine/convert.h"
#include "engine/interleave.h"
#include "engine/normal_map.h"
#include "engine/packer.h"
#include "engine/parallel.h"
#include "engine/resample.h"

namespace varnello::engine {

namespace {

constexpr std::string_view CHANNEL_LETTERS = "rgba";

using Kind = ChannelSource::Kind;

Raster uniform8(Size size, std::uint8_t value) {
  Raster plane(Mode::L, size.width, size.height);
  std::fill_n(plane.data(), plane.byte_size(), value);
  return plane;
}

WideImage uniform16(Size size, std::uint16_t value) {
  WideImage plane(size, 1);
  std::fill(plane.samples.begin(), plane.samples.end(), value);
  return plane;
}

bool is_gray_model(Mode m) { return m == Mode::Bilevel || m == Mode::L || m == Mode::LA; }

// A colour image at the map's size: its channels are picked out row by row.
const Raster* colour_at(const Input& input, Size target) {
  const auto* image = std::get_if<Raster>(&input);
  const bool colour = image && (image->mode() == Mode::RGB || image->mode() == Mode::RGBA);
  // The sizes must match because rows are picked as they stand; a null result sends the caller to
  // channel8 and a resize.
  return colour && image->size() == target ? image : nullptr;
}

// One sample of every pixel: `pick` maps a pixel's samples to the value.
template <typename Out, typename In, typename Pick>
void map_pixels(const In* src, int channels, std::size_t pixels, Out* dst, Pick pick) {
  // With a cost of 1 a pixel, 256x256 (65536) is under a grain and stays on the calling thread,
  // while 1024x1024 is 8 grains and may use up to 8 threads. Each range writes only its own part
  // of dst.
  parallel_for(static_cast<std::ptrdiff_t>(pixels), 1, [&](std::ptrdiff_t i0, std::ptrdiff_t i1) {
    for (std::ptrdiff_t i = i0; i < i1; ++i) dst[i] = pick(src + i * channels);
  });
}

// --- 8-bit planes --------------------------------------------------------

Plane gray8(const Input& input) {
  if (const auto* r = std::get_if<Raster>(&input)) {
    // Borrowed, not copied: the plane must not outlive the input. Other modes give a temporary,
    // which the Plane takes over.
    if (r->mode() == Mode::L) return Plane(*r);
    return Plane(to_gray(*r));
  }
  const auto& w = std::get<WideImage>(input);
  Raster out(Mode::L, w.size.width, w.size.height);
  const std::size_t pixels = WideImage::count(w.size, 1);
  // With one or two samples a pixel the first is the gray value; a second one, alpha, is left out.
  if (w.channels <= 2) {
    map_pixels(w.samples.data(), w.channels, pixels, out.data(), [](const std::uint16_t* p) { return to_8bit(p[0]); });
  } else {
    map_pixels(w.samples.data(), w.channels, pixels, out.data(), [](const std::uint16_t* p) {
      // BT.601 luma as for 8-bit colour, at 16 bits, then rounded to 8.
      const auto y = (p[0] * 299ull + p[1] * 587ull + p[2] * 114ull + 500) / 1000;
      return to_8bit(static_cast<std::uint16_t>(y));
    });
  }
  return Plane(std::move(out));
}

Plane channel8(const Input& input, int channel) {
  if (const auto* r = std::get_if<Raster>(&input)) {
    // Gray models: r, g and b are the gray value.
    if (is_gray_model(r->mode()) && channel < 3) return gray8(input);
    // Only other models are converted: a copy of an RGB map costs more than picking from it.
    const bool shown_as_is = r->mode() == Mode::RGB || r->mode() == Mode::RGBA;
    const Raster converted = shown_as_is ? Raster() : to_display(*r);  // "L", "RGB" or "RGBA"
    // Refers either to the input or to the local conversion, so the conversion has to stay in
    // scope until the pixels are picked. Channel 3 gets this far only for LA, PA and RGBA, since
    // check_sources asks has_channel first.
    const Raster& shown = shown_as_is ? *r : converted;
    Raster out(Mode::L, r->width(), r->height());
    const int c = shown.channels();
    map_pixels(shown.data(), c, WideImage::count(r->size(), 1), out.data(),
               [channel](const std::uint8_t* p) { return p[channel]; });
    return Plane(std::move(out));
  }
  const auto& w = std::get<WideImage>(input);
  Raster out(Mode::L, w.size.width, w.size.height);
  // Gray images answer r, g and b with sample 0 and alpha with sample 1. A one-channel image is
  // never asked for alpha, because has_channel refuses it, so index 1 stays within the pixel.
  const int index = w.channels <= 2 ? (channel == 3 ? 1 : 0) : channel;
  map_pixels(w.samples.data(), w.channels, WideImage::count(w.size, 1), out.data(),
             [index](const std::uint16_t* p) { return to_8bit(p[index]); });
  return Plane(std::move(out));
}

// --- 16-bit planes -------------------------------------------------------

WideImage widen(const Raster& plane) {
  WideImage out(plane.size(), 1);
  map_pixels(plane.data(), 1, out.samples.size(), out.samples.data(),
             [](const std::uint8_t* p) { return to_16bit(*p); });
  return out;
}

WideImage gray16(const Input& input) {
  // The temporary Plane lives until the end of the full expression, so the reference from get() is
  // valid while widen reads it.
  if (std::holds_alternative<Raster>(input)) return widen(gray8(input).get());
  const auto& w = std::get<WideImage>(input);
  WideImage out(w.size, 1);
  if (w.channels <= 2) {
    map_pixels(w.samples.data(), w.channels, out.samples.size(), out.samples.data(),
               [](const std::uint16_t* p) { return p[0]; });
  } else {
    map_pixels(w.samples.data(), w.channels, out.samples.size(), out.samples.data(), [](const std::uint16_t* p) {
      // The 500 rounds to nearest: pure red at 65535 gives 65535 * 299 = 19594965, plus 500, over
      // 1000, which is 19595. The weights add up to 1000, so white stays 65535.
      return static_cast<std::uint16_t>((p[0] * 299ull + p[1] * 587ull + p[2] * 114ull + 500) / 1000);
    });
  }
  return out;
}

WideImage channel16(const Input& input, int channel) {
  if (std::holds_alternative<Raster>(input)) return widen(channel8(input, channel).get());
  const auto& w = std::get<WideImage>(input);
  WideImage out(w.size, 1);
  const int index = w.channels <= 2 ? (channel == 3 ? 1 : 0) : channel;
  map_pixels(w.samples.data(), w.channels, out.samples.size(), out.samples.data(),
             [index](const std::uint16_t* p) { return p[index]; });
  return out;
}

// Every later step relies on this having passed: run8, run16 and rows_follow_inputs use input
// indices, channels and constants without looking at them again.
void check_sources(const Recipe& recipe, std::span<const Input* const> inputs) {
  if (recipe.depth != 8 && recipe.depth != 16) throw std::invalid_argument("depth must be 8 or 16");
  if (recipe.channels.size() != 3 && recipe.channels.size() != 4) {
    throw std::invalid_argument("a recipe has 3 or 4 channels");
  }
  const unsigned max = recipe.depth == 8 ? 255 : 65535;
  for (const ChannelSource& s : recipe.channels) {
    // At depth 8 a constant of 256 is refused here; the cast in run8 would otherwise wrap it to 0.
    if (s.kind == Kind::Constant && s.value > max) throw std::invalid_argument("constant out of range");
    // Empty and Constant read no image, so their input index is ignored. A null entry in inputs is
    // fine as long as no channel names it.
    if (s.kind != Kind::Gray && s.kind != Kind::Channel && s.kind != Kind::Normal) continue;
    if (s.input >= inputs.size() || inputs[s.input] == nullptr) throw std::invalid_argument("recipe input missing");
    if (s.kind == Kind::Normal && (s.channel < 0 || s.channel > 2)) {
      throw std::invalid_argument("a normal's component is x, y or z");
    }
    if (s.kind == Kind::Channel) {
      // Has to come before the has_channel test, whose message indexes CHANNEL_LETTERS with this
      // value.
      if (s.channel < 0 || s.channel > 3) throw std::invalid_argument("channel must be 0..3");
      if (!has_channel(*inputs[s.input], s.channel)) {
        throw std::invalid_argument(std::string("the image has no ") + CHANNEL_LETTERS[s.channel] + " channel");
      }
    }
  }
}

template <typename Sample, typename Image>
void interleave(const std::vector<const Sample*>& planes, const std::vector<bool>& invert, Sample max, Image& out,
                Size size) {
  const std::size_t c = planes.size();
  const auto w = static_cast<std::size_t>(size.width);
  // max - v for an inverted channel, v otherwise: xor with all ones or zeros.
  Sample flips[4] = {};
  // The xor equals max - v only because max has all its bits set: 255 ^ 200 is 55, as is 255 -
  // 200.
  for (std::size_t ch = 0; ch < c && ch < 4; ++ch) flips[ch] = invert[ch] ? max : 0;
  // The planes must already have this exact size, with no padding between rows, since a row is
  // found by multiplying y by the width.
  parallel_for(size.height, w * c, [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    for (auto y = static_cast<int>(y0); y < y1; ++y) {
      Sample* d = out.row(y);
      const Sample* rows[4] = {};
      for (std::size_t ch = 0; ch < c && ch < 4; ++ch) rows[ch] = planes[ch] + w * static_cast<std::size_t>(y);
      if (c == 3) {
        interleave_row<3>(rows, flips, d, w);
      } else if (c == 4) {
        interleave_row<4>(rows, flips, d, w);
      } else {
        for (std::size_t ch = 0; ch < c; ++ch) {
          const Sample* src = planes[ch] + w * static_cast<std::size_t>(y);
          const Sample flip = invert[ch] ? max : 0;
          for (std::size_t x = 0; x < w; ++x) d[x * c + ch] = static_cast<Sample>(src[x] ^ flip);
        }
      }
    }
  });
}

// A Plane as one channel of a merged map at `target`: resized along columns
// as its rows are asked for.
PlaneRows plane_rows(Plane&& plane, Size target) {
  // Decided before take() empties the plane. Ownership is also tested first, because take() on a
  // borrowed plane would yield an empty raster.
  const bool resize = plane.get().size() != target;
  if (!plane.owns()) return resize ? PlaneRows::resized(plane.get(), target) : PlaneRows::borrowed(plane.get());
  Raster owned = std::move(plane).take();
  return resize ? PlaneRows::resized(std::move(owned), target) : PlaneRows::owned(std::move(owned));
}

// Builds one row source per channel, in recipe order, which the invert list at the end must match.
// Inversion is not applied to the planes here but passed on with them.
MergedRows run8(const Recipe& recipe, std::span<const Input* const> inputs, Size target) {
  std::vector<PlaneRows> planes;
  planes.reserve(recipe.channels.size());
  for (const ChannelSource& s : recipe.channels) {
    switch (s.kind) {
      case Kind::Empty: {
        const std::uint8_t value = blank_value(s.white);
        // As the page: a blank plane is 4096x4096 and resized with the rest.
        if (target == BLANK_SIZE) {
          planes.push_back(PlaneRows::uniform(value, target));
        } else if (auto v = bicubic_uniform(value, BLANK_SIZE, target)) {
          planes.push_back(PlaneRows::uniform(*v, target));
        } else {
          planes.push_back(PlaneRows::resized(uniform8(BLANK_SIZE, value), target));
        }
        continue;
      }
      case Kind::Constant: planes.push_back(PlaneRows::uniform(static_cast<std::uint8_t>(s.value), target)); continue;
      case Kind::Gray: planes.push_back(plane_rows(gray8(*inputs[s.input]), target)); break;
      case Kind::Channel: {
        // Not copied whole where it can be picked out row by row.
        if (const Raster* image = colour_at(*inputs[s.input], target)) {
          planes.push_back(PlaneRows::channel(*image, s.channel));
        } else {
          planes.push_back(plane_rows(channel8(*inputs[s.input], s.channel), target));
        }
        break;
      }
      case Kind::Normal: {
        // Made at the target size: resized as vectors, not as gray.
        const std::vector<std::uint16_t> v = normal_component(*inputs[s.input], {s.channel, s.flip_green}, target, 255);
        Raster plane(Mode::L, target.width, target.height);
        // The copy narrows 16-bit samples to bytes, so it depends on the 255 passed above to keep
        // them in range, and on one sample for each pixel of the target.
        std::copy(v.begin(), v.end(), plane.data());
        planes.push_back(PlaneRows::owned(std::move(plane)));
        break;
      }
    }
  }
  std::vector<bool> invert;
  for (const ChannelSource& s : recipe.channels) invert.push_back(s.invert);
  return MergedRows(std::move(planes), std::move(invert));
}

// Cases that end in continue have made their plane at the target size; those that break reach the
// resize below the switch. After the loop all planes share one size, as interleave requires.
WideImage run16(const Recipe& recipe, std::span<const Input* const> inputs, Size target) {
  std::vector<WideImage> planes;
  for (const ChannelSource& s : recipe.channels) {
    switch (s.kind) {
      // A uniform plane stays uniform under resizing: made at the target size.
      case Kind::Empty: planes.push_back(uniform16(target, s.white ? 65535 : 0)); continue;
      case Kind::Constant: planes.push_back(uniform16(target, s.value)); continue;
      case Kind::Gray: planes.push_back(gray16(*inputs[s.input])); break;
      case Kind::Channel: planes.push_back(channel16(*inputs[s.input], s.channel)); break;
      case Kind::Normal: {
        WideImage plane(target, 1);
        plane.samples = normal_component(*inputs[s.input], {s.channel, s.flip_green}, target, 65535);
        planes.push_back(std::move(plane));
        continue;
      }
    }
    if (planes.back().size != target) planes.back() = resize_bicubic(planes.back(), target);
  }
  // The pointers are collected only after the loop, since replacing a plane with its resized
  // version would leave a pointer to the old samples dangling.
  std::vector<const std::uint16_t*> data;
  std::vector<bool> invert;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    data.push_back(planes[i].samples.data());
    invert.push_back(recipe.channels[i].invert);
  }
  WideImage out(target, static_cast<int>(planes.size()));
  interleave<std::uint16_t>(data, invert, 65535, out, target);
  return out;
}

}  // namespace

Size size_of(const Input& input) {
  if (const auto* r = std::get_if<Raster>(&input)) return r->size();
  return std::get<WideImage>(input).size;
}

bool has_channel(const Input& input, int channel) {
  if (channel < 0 || channel > 3) return false;
  // r, g and b can be asked of any image: a gray one answers with its gray value. Only alpha
  // depends on the model.
  if (channel < 3) return true;
  if (const auto* r = std::get_if<Raster>(&input)) {
    return r->mode() == Mode::LA || r->mode() == Mode::PA || r->mode() == Mode::RGBA;
  }
  const int c = std::get<WideImage>(input).channels;
  return c == 2 || c == 4;
}

namespace {

// Shrinks to max_side on the longer side and keeps the proportions; a size already within the
// limit, or no limit at all, comes back unchanged.
Size fitted(Size size, std::optional<int> max_side) {
  const int longer = std::max(size.width, size.height);
  if (!max_side || longer <= *max_side) return size;
  const auto shorter = [&](int side) {
    // Rounds half up in integers: 4000x3 limited to 2000 gives (3 * 2000 * 2 + 4000) / 8000 = 2
    // for an exact 1.5. The floor of 1 keeps a thin image valid: 8192x1 limited to 256 would
    // otherwise get height 0, which Raster refuses.
    return std::max(1, static_cast<int>((static_cast<long long>(side) * *max_side * 2 + longer) / (2LL * longer)));
  };
  return size.width >= size.height ? Size{*max_side, shorter(size.height)} : Size{shorter(size.width), *max_side};
}

}  // namespace

// A size set in the recipe wins over the inputs, but max_side still limits it.
Size recipe_size(const Recipe& recipe, std::span<const Size> input_sizes) {
  if (recipe.size) return fitted(*recipe.size, recipe.max_side);
  // Constants have no size of their own.
  std::vector<Size> sizes;
  for (const ChannelSource& s : recipe.channels) {
    // An empty channel counts like an image: beside an 8192x8192 input it brings the map down to
    // 4096x4096.
    if (s.kind == Kind::Empty) sizes.push_back(BLANK_SIZE);
    const bool sized =
        (s.kind == Kind::Gray || s.kind == Kind::Channel || s.kind == Kind::Normal) && s.input < input_sizes.size();
    if (sized) sizes.push_back(input_sizes[s.input]);
  }
  // The fallback serves a recipe made of constants alone, where no size was collected.
  return fitted(smallest_size(sizes).value_or(BLANK_SIZE), recipe.max_side);
}

PackedRows run_recipe_rows(const Recipe& recipe, std::span<const Input* const> inputs) {
  check_sources(recipe, inputs);
  std::vector<Size> sizes;
  // A null input gets a 0x0 placeholder to keep the indices aligned with inputs. It cannot win as
  // the smallest size, because check_sources has refused any channel that names a null input.
  for (const Input* in : inputs) sizes.push_back(in ? size_of(*in) : Size{});
  const Size target = recipe_size(recipe, sizes);
  if (recipe.depth == 8) return run8(recipe, inputs, target);
  return run16(recipe, inputs, target);
}

// True only when each image channel can be read straight from 8-bit input pixels at the target
// size, with no conversion or resize. It throws on the same bad recipes as run_recipe_rows.
bool rows_follow_inputs(const Recipe& recipe, std::span<const Input* const> inputs) {
  check_sources(recipe, inputs);
  if (recipe.depth != 8) return false;
  std::vector<Size> sizes;
  for (const Input* in : inputs) sizes.push_back(in ? size_of(*in) : Size{});
  const Size target = recipe_size(recipe, sizes);
  return std::all_of(recipe.channels.begin(), recipe.channels.end(), [&](const ChannelSource& s) {
    if (s.kind == Kind::Empty || s.kind == Kind::Constant) return true;
    const auto* image = std::get_if<Raster>(inputs[s.input]);
    if (!image || image->size() != target) return false;
    if (s.kind == Kind::Gray) return image->mode() == Mode::L;
    // An "L" image serves as r, g or b directly. LA, palette and CMYK inputs need a converted
    // plane first, so they answer false.
    if (s.kind == Kind::Channel) return colour_at(*inputs[s.input], target) || (image->mode() == Mode::L && s.channel < 3);
    return false;
  });
}

Packed run_recipe(const Recipe& recipe, std::span<const Input* const> inputs) {
  PackedRows made = run_recipe_rows(recipe, inputs);
  if (auto* rows = std::get_if<MergedRows>(&made)) return all_rows(*rows);
  // std::get on a named variant gives an lvalue, so the explicit move is what hands over the
  // samples instead of copying the image.
  return std::move(std::get<WideImage>(made));
}

}  // namespace varnello::engine
