// The one image type shared by the engine, the codecs and the UI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace varnello {

// Colour models an image can be loaded in. "1" is stored as one byte per
// pixel holding 0 or 255, so it converts to gray without arithmetic.
enum class Mode { Bilevel, L, LA, P, PA, CMYK, RGB, RGBA };

// Names as the user sees them, in the accepted order.
inline constexpr std::string_view MODES[] = {"1", "L", "LA", "P", "PA", "CMYK", "RGB", "RGBA"};

constexpr std::string_view mode_name(Mode m) { return MODES[static_cast<int>(m)]; }

constexpr int channels_of(Mode m) {
  switch (m) {
    case Mode::Bilevel: case Mode::L: case Mode::P: return 1;
    case Mode::LA: case Mode::PA: return 2;
    case Mode::RGB: return 3;
    case Mode::CMYK: case Mode::RGBA: return 4;
  }
  return 0;
}

struct Size {
  int width = 0;
  int height = 0;
  friend constexpr bool operator==(Size, Size) = default;
  // Width decides first, height only breaks ties.
  friend constexpr auto operator<=>(Size, Size) = default;
};

// Interleaved 8-bit pixels, rows top to bottom, no padding between rows.
// Move-only: a full-size copy is always an explicit clone().
class Raster {
 public:
  Raster() = default;
  // Pixels are left uninitialised: every producer writes all of them.
  Raster(Mode mode, int width, int height);
  // The same, with `spare` writable bytes after the pixels, for a decoder
  // that works in place in a slightly larger layout.
  Raster(Mode mode, int width, int height, std::size_t spare);

  Raster(Raster&&) noexcept = default;
  Raster& operator=(Raster&&) noexcept = default;
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;

  Raster clone() const;

  Mode mode() const { return mode_; }
  int width() const { return width_; }
  int height() const { return height_; }
  Size size() const { return {width_, height_}; }
  int channels() const { return channels_of(mode_); }
  std::size_t row_bytes() const { return static_cast<std::size_t>(width_) * channels(); }
  std::size_t byte_size() const { return row_bytes() * static_cast<std::size_t>(height_); }
  bool empty() const { return !data_; }
  // Writable bytes after the pixels.
  std::size_t spare() const { return spare_; }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::uint8_t* row(int y) { return data_.get() + row_bytes() * static_cast<std::size_t>(y); }
  const std::uint8_t* row(int y) const { return data_.get() + row_bytes() * static_cast<std::size_t>(y); }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), byte_size()}; }

  // Palette of "P" and "PA" images: 256 RGB triplets.
  std::span<std::uint8_t, 768> palette() { return std::span<std::uint8_t, 768>(palette_.get(), 768); }
  std::span<const std::uint8_t, 768> palette() const { return std::span<const std::uint8_t, 768>(palette_.get(), 768); }

 private:
  Mode mode_ = Mode::L;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t spare_ = 0;
  std::unique_ptr<std::uint8_t[]> palette_;
};

}  // namespace varnello
