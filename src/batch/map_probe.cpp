#include "batch/map_probe.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "image/codec.h"

namespace varnello::batch {

namespace {

std::vector<std::uint8_t> read_prefix(const std::filesystem::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw image::ImageError("cannot open '" + path.string() + "'");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(limit));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

MapInfo probe_map(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) throw image::ImageError("cannot read '" + path.string() + "': " + ec.message());
  constexpr std::uint64_t HEAD = 64 * 1024;
  image::ImageInfo info{};
  try {
    info = image::probe_image(read_prefix(path, std::min(size, HEAD)));
  } catch (const image::ImageError&) {
    // A TIFF may keep its directory at the end.
    if (size <= HEAD) throw;
    info = image::probe_image(read_prefix(path, size));
  }
  return MapInfo{info.size, channels_of(info.mode), size};
}

std::uint64_t estimate_pack_memory(const std::vector<MapInfo>& inputs, std::optional<Size> fixed_output,
                                   int output_channels, int bytes_per_sample) {
  auto pixels = [](Size s) { return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height); };
  const auto sample = static_cast<std::uint64_t>(bytes_per_sample);
  Size out = fixed_output.value_or(Size{});
  if (!fixed_output) {
    for (const MapInfo& m : inputs) out = std::max(out, m.size, [&](Size a, Size b) { return pixels(a) < pixels(b); });
  }
  const std::uint64_t out_pixels = pixels(out) ? pixels(out) : 4096ull * 4096ull;
  std::uint64_t total = 0, largest_file = 0;
  for (const MapInfo& m : inputs) {
    // Its decoded pixels, a gray plane when it has colour, and a plane of
    // the output size when it must be resized.
    total += pixels(m.size) * static_cast<std::uint64_t>(m.channels) * sample;
    if (m.channels > 1) total += pixels(m.size) * sample;
    if (m.size != out) total += out_pixels * sample;
    largest_file = std::max(largest_file, m.file_bytes);  // files are read one at a time
  }
  // The packed image, and its encoded form at worst about as large.
  return total + largest_file + 2 * out_pixels * static_cast<std::uint64_t>(output_channels) * sample;
}

}  // namespace varnello::batch
