/*
 * Sizes a PNG's raster from a short prefix of the file, then decodes the whole file into it, with
 * both PNG steps run inside with_file_named.
 */
#include "image/filled_as_read.h"

#include "image/file_bytes.h"
#include "image/file_named.h"
#include "image/png.h"

namespace varnello::image {

Raster raster_to_fill(const std::filesystem::path& path) {
  const detail::FileBytes header = detail::read_image_file(path, detail::PROBE_PREFIX);
  return detail::with_file_named(path, [&] { return detail::png_raster_to_fill(header.span()); });
}

void fill_from_file(const std::filesystem::path& path, Raster& target, engine::RowSink& rows) {
  // `file` must outlive the decode, which reads through its span.
  const detail::WholeFile file(path);
  detail::with_file_named(path, [&] { detail::fill_png(file.span(), target, rows); });
}

}  // namespace varnello::image
