/*
 * Sorts image files between two decoding paths, the 16-bit one behind WIDE_READERS and the 8-bit
 * one behind FORMATS, and sends packed maps to the encoder that the path's ending selects. Loading
 * holds the whole file and asks is_wide which path to take, while probing tries to answer from the
 * file's start. Saving goes through detail::save_encoded, which is given a check of the image, and
 * a writer that streams pieces, a function that returns the whole file, or both. probe_wide and
 * decode_wide expect bytes that is_wide has accepted.
 */
#include "image/wide.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/gpu_file.h"
#include "image/detail.h"
#include "image/file_bytes.h"
#include "image/file_named.h"
#include "image/formats.h"
#include "image/replace_file.h"

namespace varnello::image {

// Stops at the first reader that accepts, in the same table order that wide_reader follows, so
// both settle on the same one.
bool is_wide(Bytes b) {
  return std::any_of(std::begin(WIDE_READERS), std::end(WIDE_READERS), [&](const WideRow& r) { return r.reader->sniff(b); });
}

namespace {

// The last reader is not asked: is_wide has vouched for the bytes.
const WideReader& wide_reader(Bytes b) {
  // With three rows, for example, two are sniffed and the third is returned unasked, which spares
  // its sniff a second run. Bytes that no reader accepts would end up there too.
  for (const WideRow& row : std::span(WIDE_READERS).first(std::size(WIDE_READERS) - 1)) {
    if (row.reader->sniff(b)) return *row.reader;
  }
  return *std::end(WIDE_READERS)[-1].reader;
}

}  // namespace

WideInfo probe_wide(Bytes b) { return wide_reader(b).probe(b); }

engine::WideImage decode_wide(Bytes b) {
  // The default scale applies, and the count of clamped samples is dropped.
  std::uint64_t clipped = 0;
  return decode_wide(b, {}, clipped);
}

engine::WideImage decode_wide(Bytes b, const FloatScale& scale, std::uint64_t& clipped) {
  return wide_reader(b).decode(b, scale, clipped);
}

engine::Input load_input(const std::filesystem::path& path, const FloatScale& scale, std::uint64_t* clipped) {
  const detail::WholeFile file(path);
  std::uint64_t count = 0;
  // The return type is spelled out because the two branches return different types, from which a
  // lambda could not deduce one.
  engine::Input input = detail::with_file_named(path, [&]() -> engine::Input {
    if (is_wide(file.span())) return decode_wide(file.span(), scale, count);
    return decode_image(file.span());
  });
  // Set only once the decode has returned: an exception leaves the caller's value as it was, and
  // an 8-bit file sets it to 0.
  if (clipped) *clipped = count;
  return input;
}

engine::Input load_gray_input(const std::filesystem::path& path, const FloatScale& scale, std::uint64_t* clipped) {
  const detail::WholeFile file(path);
  std::uint64_t count = 0;
  engine::Input input = detail::with_file_named(path, [&]() -> engine::Input {
    if (is_wide(file.span())) return decode_wide(file.span(), scale, count);
    // The one difference from load_input: colour is reduced during the decode instead of after it.
    return decode_gray(file.span());
  });
  if (clipped) *clipped = count;
  return input;
}

InputInfo probe_input(const std::filesystem::path& path) {
  // The start of a file is enough for a format with a signature whose probe
  // reads the header alone, once the header shows it is not a wide one (PNG
  // tells those by its bit depth); wide ones are read whole, as their
  // readers may look further.
  detail::FileBytes file = detail::read_image_file(path, detail::PROBE_PREFIX);
  const FormatRow* row = sniff_format(file.span());
  // row is null when no format claims the prefix; that leads to a full read, not to an error here.
  const bool header_alone = row && row->signature && row->codec->probe_reads_header_alone && !is_wide(file.span());
  // A file no longer than the prefix is already here in full and is not read again.
  if (file.size < file.file_size && !header_alone) {
    file = detail::read_image_file(path);
  }
  return detail::with_file_named(path, [&] {
    // Asked again because the bytes may now be the whole file, where a reader can find what the
    // prefix did not show.
    if (is_wide(file.span())) {
      const WideInfo w = probe_wide(file.span());
      // The two gray fields stay false: load_gray_input has no separate gray decode for wide
      // files.
      return InputInfo{w.size, w.channels, 2, file.file_size, w.work_bytes};
    }
    const ImageInfo info = probe_image(file.span());
    const bool gray_reader = row_of(info.format).codec->decode_gray != nullptr;
    return InputInfo{info.size, channels_of(info.mode), 1, file.file_size, info.work_bytes, gray_reader, info.mode == Mode::L};
  });
}

std::vector<std::uint8_t> encode_rgba(const Raster& image, Format format) {
  if (image.mode() != Mode::RGBA) detail::fail("this encoder takes RGBA images");
  const FormatRow& row = row_of(format);
  // A null encoder in the table is how a format says it cannot store alpha.
  if (!row.codec->encode_rgba) detail::fail(std::string(row.name) + " has no alpha channel");
  return row.codec->encode_rgba(image);
}

void save_gray(const engine::Packed& plane, const std::filesystem::path& path) {
  const FormatRow& row = row_of(format_for_path(path));
  if (const auto* wide = std::get_if<engine::WideImage>(&plane)) {
    // encode_wide would also take 3 or 4 channels, so the one-channel rule has to be enforced
    // here. No streaming writer is passed in either branch; gray files are returned as one vector.
    return detail::save_encoded(
        path, [&] { if (wide->channels != 1) detail::fail("a gray file takes one channel"); }, nullptr,
        [&] { return encode_wide(*wide, row.format); });
  }
  const Raster& gray = std::get<Raster>(plane);
  detail::save_encoded(
      path,
      [&] {
        if (gray.mode() != Mode::L) detail::fail("a gray file takes one channel");
        // The last lambda calls this pointer without testing it, so this check has to come first.
        if (!row.codec->encode_gray) detail::fail(std::string(row.name) + " files are not written gray here");
      },
      nullptr, [&] { return row.codec->encode_gray(gray); });
}

std::vector<std::uint8_t> encode_wide(const engine::WideImage& image, Format format) {
  // Lets 1, 3 and 4 through; 0, 2 and 5 are refused.
  if (image.channels < 1 || image.channels == 2 || image.channels > 4) detail::fail("16-bit output takes 1, 3 or 4 channels");
  const FormatRow& row = row_of(format);
  if (!row.codec->encode_wide) {
    std::vector<std::string_view> names;
    // Built from the table, so a format that gains a 16-bit encoder appears in the message without
    // a change here.
    for (const FormatRow& r : FORMATS) {
      if (r.codec->encode_wide) names.push_back(r.name);
    }
    detail::fail("16-bit samples are written to " + listed(names, "and") + " only");
  }
  return row.codec->encode_wide(image);
}

bool is_gpu_output(const std::filesystem::path& path) { return gpu::container_for_path(path.string()).has_value(); }

namespace {

// A GPU-ready file's levels below its first are filtered from the whole
// map. The file goes out piece by piece, a DDS level by level as each is
// made.
template <class Map>
void save_gpu(const Map& map, const std::filesystem::path& path, const gpu::GpuSettings& settings) {
  // Dereferenced without a test: callers must have seen is_gpu_output return true for this path.
  const gpu::Container container = *gpu::container_for_path(path.string());
  detail::save_encoded(
      path, [&] {
        if (auto why = gpu::gpu_mismatch(settings, container)) detail::fail(*why);
      },
      [&](const PieceSink& put) { gpu::write_gpu_file(map, container, settings, put); }, nullptr);
}

}  // namespace

void save_packed(const engine::RowSource& rows, const std::filesystem::path& path, const gpu::GpuSettings& gpu) {
  if (is_gpu_output(path)) {
    // A source that already holds its whole raster is passed as a view of it; any other is handed
    // over as rows.
    if (const Raster* held = rows.held()) return save_gpu(gpu::MapView::of(*held), path, gpu);
    return save_gpu(rows, path, gpu);
  }
  if (rows.mode() == Mode::RGB) return save_image(rows, path);
  const FormatRow& row = row_of(format_for_path(path));
  detail::ContentWriter stream;
  // encode_to alone does not show that the format takes alpha, so encode_rgba must be present too.
  // Otherwise the stream stays empty, and the whole-file encoder below reports the missing alpha.
  if (row.codec->encode_to && row.codec->encode_rgba) stream = [&](const PieceSink& put) { row.codec->encode_to(rows, put); };
  detail::save_encoded(
      path, [&] { if (rows.mode() != Mode::RGBA) detail::fail("this encoder takes RGBA images"); }, stream,
      [&] {
        if (const Raster* held = rows.held()) return encode_rgba(*held, row.format);
        // Without a held raster the whole-file encoder needs all rows gathered first, which costs
        // the memory that streaming saves.
        return encode_rgba(engine::all_rows(rows), row.format);
      });
}

void save_packed(const engine::WideImage& wide, const std::filesystem::path& path, const gpu::GpuSettings& gpu) {
  if (is_gpu_output(path)) return save_gpu(gpu::MapView::of(wide), path, gpu);
  const FormatRow& row = row_of(format_for_path(path));
  detail::ContentWriter stream;
  if (row.codec->encode_wide_to) stream = [&](const PieceSink& put) { row.codec->encode_wide_to(wide, put); };
  // Narrower than encode_wide, which also takes one channel: a single plane goes through
  // save_gray. With no encode_wide_to the stream is empty, and encode_wide either builds the file
  // or names the formats that can.
  detail::save_encoded(
      path, [&] { if (wide.channels != 3 && wide.channels != 4) detail::fail("16-bit output takes 3 or 4 channels"); },
      stream, [&] { return encode_wide(wide, row.format); });
}

void save_packed(const engine::Packed& packed, const std::filesystem::path& path, const gpu::GpuSettings& gpu) {
  // The temporary RasterRows lives until the call returns, so the row overload may refer to it
  // throughout.
  if (const auto* raster = std::get_if<Raster>(&packed)) return save_packed(engine::RasterRows(*raster), path, gpu);
  save_packed(std::get<engine::WideImage>(packed), path, gpu);
}

}  // namespace varnello::image
