/*
 * Picks a codec for image bytes by sniffing their content, and for saving by the ending of the
 * target path, then hands the work to that codec. Functions that take a path read the file first
 * and run the codec inside with_file_named, so a decoding error names the file. Saves from a
 * raster and from a row source meet in save_encoded, which runs the mode and size check before any
 * encoding, then either streams pieces into replace_file or encodes everything first and writes it
 * in one go.
 */
#include "image/codec.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert.h"
#include "image/detail.h"
#include "image/endings.h"
#include "image/file_bytes.h"
#include "image/file_named.h"
#include "image/formats.h"
#include "image/replace_file.h"

namespace varnello::image {

using namespace detail;

namespace {

[[noreturn]] void unknown() {
  std::vector<std::string_view> names;
  for (const FormatRow& row : FORMATS) names.push_back(row.name);
  fail("not a " + listed(names, "or") + " image");
}

const FormatRow& recognised(Bytes bytes) {
  const FormatRow* row = sniff_format(bytes);
  if (!row) unknown();
  return *row;
}

}  // namespace

ImageInfo probe_image(std::span<const std::uint8_t> bytes) { return recognised(bytes).codec->probe(bytes); }

Raster decode_image(std::span<const std::uint8_t> bytes, engine::RowSink* rows) {
  return recognised(bytes).codec->decode(bytes, rows);
}

ImageInfo probe_file(const std::filesystem::path& path) {
  FileBytes file = read_image_file(path, PROBE_PREFIX);
  const FormatRow* row = sniff_format(file.span());
  // The prefix will do only if it already shows a format whose probe needs the header alone.
  // Otherwise a 10000-byte file, which arrives with size 4096 and file_size 10000, is read again
  // in full. That includes a prefix matching no format, so a file is refused as unknown only after
  // sniffing all of it.
  if (file.size < file.file_size && !(row && row->codec->probe_reads_header_alone)) file = read_image_file(path);
  ImageInfo info = with_file_named(path, [&] { return probe_image(file.span()); });
  // Taken from file_size because size may be just the prefix.
  info.file_bytes = file.file_size;
  return info;
}

Raster load_image(const std::filesystem::path& path, engine::RowSink* rows) {
  // Outside with_file_named because read errors already carry the path, which would otherwise
  // appear twice.
  FileBytes file = read_image_file(path);
  return with_file_named(path, [&] {
    const FormatRow& row = recognised(file.span());
    // The bytes are read for this decode alone, so a reader may use them as its scratch.
    if (row.codec->decode_in_buffer) return row.codec->decode_in_buffer({file.data.get(), file.size}, rows);
    return row.codec->decode(file.span(), rows);
  });
}

Raster decode_gray(std::span<const std::uint8_t> bytes) {
  const FormatRow& row = recognised(bytes);
  if (row.codec->decode_gray) return row.codec->decode_gray(bytes);
  Raster image = row.codec->decode(bytes, nullptr);
  // Without a gray decoder the image is held in its own mode first; one already in mode L is moved
  // out unconverted.
  return image.mode() == Mode::L ? std::move(image) : engine::to_gray(image);
}

Raster load_gray(const std::filesystem::path& path) {
  const FileBytes file = read_image_file(path);
  return with_file_named(path, [&] { return decode_gray(file.span()); });
}

Format format_for_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  for (const FormatRow& row : FORMATS) {
    for (std::string_view ending : row.endings) {
      // Compared exactly, so "a.PNG" does not match ".png". Only the last path component is looked
      // at, so a directory's ending never selects the format.
      if (name.ends_with(ending)) return row.format;
    }
  }
  throw ImageError("cannot save " + describe(path) + ": the name does not end in " + listed(TYPES, "or"));
}

namespace {

void require_savable(Mode mode, Size size) {
  if (size.width <= 0 || size.height <= 0) fail("cannot encode an empty image");
  if (mode != Mode::RGB) fail("only RGB images can be saved, this one is " + std::string(mode_name(mode)));
}

void require_savable(const Raster& image) { require_savable(image.mode(), image.size()); }

}  // namespace

std::vector<std::uint8_t> encode_image(const Raster& image, Format format) {
  require_savable(image);
  return row_of(format).codec->encode(image);
}

namespace detail {

void save_encoded(const std::filesystem::path& path, const std::function<void()>& check, const ContentWriter& stream,
                  const std::function<std::vector<std::uint8_t>()>& whole) {
  // Encoding failures are told as the save's; the file's own are already.
  const auto encoding = [&](const auto& encode) {
    try {
      encode();
    } catch (const ImageError& e) {
      // An UnsupportedModeError is caught here too and leaves as a plain ImageError.
      throw ImageError("cannot save " + describe(path) + ": " + e.what());
    } catch (const std::bad_alloc&) {
      throw ImageError("cannot save " + describe(path) + ": not enough memory to encode the image");
    }
  };
  // Comes before replace_file, so an image that cannot be saved is refused with the target
  // untouched.
  encoding(check);
  if (stream) {
    // Pieces go to the file as they are finished, so the whole file is never held.
    replace_file(path, [&](const PieceSink& put) { encoding([&] { stream(put); }); });
    return;
  }
  std::vector<std::uint8_t> encoded;
  encoding([&] { encoded = whole(); });
  replace_file(path, encoded);
}

}  // namespace detail

void save_image(const engine::RowSource& image, const std::filesystem::path& path) {
  const FormatRow& row = row_of(format_for_path(path));
  ContentWriter stream;
  // Stays empty when the codec has no encode_to, and save_encoded then falls back to encoding the
  // whole file.
  if (row.codec->encode_to) stream = [&](const PieceSink& put) { row.codec->encode_to(image, put); };
  save_encoded(
      path, [&] { require_savable(image.mode(), image.size()); }, stream,
      [&] {
        // A source that already holds a raster is encoded from it directly; otherwise all_rows has
        // to build every row in memory first.
        if (const Raster* held = image.held()) return row.codec->encode(*held);
        return row.codec->encode(engine::all_rows(image));
      });
}

void save_image(const Raster& image, const std::filesystem::path& path) { save_image(engine::RasterRows(image), path); }

}  // namespace varnello::image
