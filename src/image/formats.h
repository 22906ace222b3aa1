// The file formats, one row each: the names it is shown by, the endings
// that select it, and its codec (how its files are recognised, read and
// written). A new format is its codec (a header and a source) and its row.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "image/bmp.h"
#include "image/codec.h"
#include "image/exr.h"
#include "image/format_codec.h"
#include "image/jpeg_decoder.h"
#include "image/png.h"
#include "image/tga.h"
#include "image/tiff.h"
#include "image/wide_png.h"
#include "image/wide_tiff.h"

namespace varnello::image {

// A format's file endings, compared exactly: letter case matters. A row
// with more than fits here fails to compile.
class Endings {
 public:
  constexpr Endings(std::initializer_list<std::string_view> endings) {
    for (std::string_view e : endings) endings_[count_++] = e;
  }
  constexpr const std::string_view* begin() const { return endings_.data(); }
  constexpr const std::string_view* end() const { return endings_.data() + count_; }
  constexpr std::size_t size() const { return count_; }

 private:
  std::array<std::string_view, 2> endings_{};
  std::size_t count_ = 0;
};

struct FormatRow {
  Format format;
  std::string_view name;           // in messages
  Endings endings;                 // in the order the choosers show them
  std::string_view toolkit_label;  // Tk's choosers
  std::string_view zenity_label;   // zenity's file filter
  // A signature is a fixed start that no other format's files have; a
  // format without one is told by its header's consistency alone.
  bool signature = true;
  // What its files can hold: the codec has encode_rgba exactly when alpha,
  // encode_wide exactly when 16 bits. They are stated here too because the
  // argument parsers, built without the codecs, read them at compile time.
  bool alpha = true;
  bool sixteen_bits = false;
  const FormatCodec* codec;
};

// In the order the choosers and messages list them. A file is the first
// row's whose signature it has; TGA has none (its check only weighs the
// header's fields, which another format's file might pass), so it is
// tried only once every signature has failed.
inline constexpr FormatRow FORMATS[] = {
    {.format = Format::JPEG, .name = "JPEG", .endings = {".jpg", ".jpeg"}, .toolkit_label = "JPG files",
     .zenity_label = "JPG images", .alpha = false, .codec = &detail::JPEG_CODEC},
    {.format = Format::PNG, .name = "PNG", .endings = {".png"}, .toolkit_label = "PNG files",
     .zenity_label = "PNG images", .sixteen_bits = true, .codec = &detail::PNG_CODEC},
    {.format = Format::BMP, .name = "BMP", .endings = {".bmp"}, .toolkit_label = "BMP files",
     .zenity_label = "BMP images", .codec = &detail::BMP_CODEC},
    {.format = Format::TGA, .name = "TGA", .endings = {".tga"}, .toolkit_label = "TGA files",
     .zenity_label = "TGA images", .signature = false, .codec = &detail::TGA_CODEC},
    {.format = Format::TIFF, .name = "TIFF", .endings = {".tiff"}, .toolkit_label = "TIFF files",
     .zenity_label = "TIFF image", .sixteen_bits = true, .codec = &detail::TIFF_CODEC},
};

struct WideRow {
  Endings endings;  // that varnello-pack takes its files by
  const WideReader* reader;
};

// The readers of samples beyond the page's models, for varnello-pack, tried
// in this order. The last one's check opens the whole file, so once
// is_wide has vouched for the bytes it is the one left and not asked again.
inline constexpr WideRow WIDE_READERS[] = {
    {.endings = {".exr"}, .reader = &EXR_READER},
    {.endings = {".png"}, .reader = &PNG16_READER},
    {.endings = {".tiff"}, .reader = &TIFF_WIDE_READER},
};

// The row of `format`; every Format has one.
constexpr const FormatRow& row_of(Format format) {
  for (const FormatRow& row : FORMATS) {
    if (row.format == format) return row;
  }
  throw ImageError("unknown output format");
}

// The row that the file `bytes` is of, or nullptr.
const FormatRow* sniff_format(Bytes bytes);

// "a, b or c" ("a, b and c"): the list as the messages give it.
inline std::string listed(std::span<const std::string_view> words, std::string_view last_joint) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      if (i + 1 < words.size()) text += ", ";
      else text.append(" ").append(last_joint).append(" ");
    }
    text += words[i];
  }
  return text;
}

}  // namespace varnello::image
