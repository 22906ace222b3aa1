#include "image/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/convert.h"
#include "image/detail.h"
#include "image/fd.h"
#include "image/file_named.h"
#include "image/png_encoder.h"
#include "image/replace_file.h"
#include "image/tiff.h"

namespace varnello::image {

namespace detail {

void fail(const std::string& what) { throw ImageError(what); }
void unsupported(const std::string& what) { throw UnsupportedModeError(what); }

void check_size(std::uint64_t width, std::uint64_t height, const char* format) {
  if (width == 0 || height == 0) {
    fail(std::string(format) + " header gives an empty image (" + std::to_string(width) + " x " +
         std::to_string(height) + ")");
  }
  if (width > INT_MAX || height > INT_MAX || width > MAX_IMAGE_PIXELS / height) {
    fail(std::string(format) + " image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is larger than the limit of " + std::to_string(MAX_IMAGE_PIXELS) + " pixels");
  }
}

std::uint8_t scale_to_8(std::uint32_t value, int bits) {
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  return static_cast<std::uint8_t>((value * std::uint64_t{255} + max / 2) / max);
}

void unpack_row(const std::uint8_t* in, std::uint8_t* out, int count, int bits, const std::uint8_t* lut) {
  const int per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (int x = 0; x < count; ++x) {
    const int shift = 8 - bits * (x % per_byte + 1);
    out[x] = lut[(in[x / per_byte] >> shift) & mask];
  }
}

void unpack_in_place(Raster& image, int bits, std::size_t packed_stride, const std::uint8_t* lut) {
  const int width = image.width();
  const int per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  std::uint8_t* base = image.data();
  for (int y = image.height() - 1; y >= 0; --y) {
    const std::uint8_t* in = base + packed_stride * static_cast<std::size_t>(y);
    std::uint8_t* out = image.row(y);
    // Whole packed bytes, last first; each byte is read before the writes
    // of its own pixels can reach it.
    for (int first = (width - 1) / per_byte * per_byte; first >= 0; first -= per_byte) {
      const unsigned byte = in[first / per_byte];
      const int last = std::min(width, first + per_byte) - 1;
      for (int x = last; x >= first; --x) {
        const int shift = 8 - bits * (x - first + 1);
        out[x] = lut[(byte >> shift) & mask];
      }
    }
  }
}

}  // namespace detail

using namespace detail;

namespace {

enum class Detected { JPEG, PNG, BMP, TGA, TIFF, None };

Detected detect(Bytes b) {
  if (is_png(b)) return Detected::PNG;
  if (is_jpeg(b)) return Detected::JPEG;
  if (is_tiff(b)) return Detected::TIFF;
  if (is_bmp(b)) return Detected::BMP;
  if (is_tga(b)) return Detected::TGA;
  return Detected::None;
}

[[noreturn]] void unknown() { fail("not a JPEG, PNG, BMP, TGA or TIFF image"); }

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

ImageInfo probe_image(std::span<const std::uint8_t> bytes) {
  switch (detect(bytes)) {
    case Detected::PNG: return probe_png(bytes);
    case Detected::JPEG: return probe_jpeg(bytes);
    case Detected::TIFF: return probe_tiff(bytes);
    case Detected::BMP: return probe_bmp(bytes);
    case Detected::TGA: return probe_tga(bytes);
    case Detected::None: break;
  }
  unknown();
}

Raster decode_image(std::span<const std::uint8_t> bytes, engine::RowSink* rows) {
  switch (detect(bytes)) {
    case Detected::PNG: return decode_png(bytes, rows);
    case Detected::JPEG: return decode_jpeg(bytes);
    case Detected::TIFF: return decode_tiff(bytes);
    case Detected::BMP: return decode_bmp(bytes);
    case Detected::TGA: return decode_tga(bytes);
    case Detected::None: break;
  }
  unknown();
}

namespace {

struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;       // bytes read
  std::size_t file_size = 0;  // the file's length
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// Reads the file whole, or only its first `limit` bytes.
FileBytes read_image_file(const std::filesystem::path& path, std::size_t limit = SIZE_MAX) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer;
  // anything that is not a regular file is refused right after.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw ImageError("cannot open " + describe(path) + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw ImageError("cannot read " + describe(path) + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw ImageError("cannot read " + describe(path) + ": not a regular file");
  if (st.st_size == 0) throw ImageError("cannot read " + describe(path) + ": the file is empty");

  FileBytes file;
  file.file_size = static_cast<std::size_t>(st.st_size);
  file.size = std::min(file.file_size, limit);
  file.data = std::make_unique_for_overwrite<std::uint8_t[]>(file.size);
  std::size_t done = 0;
  while (done < file.size) {
    const ssize_t n = ::read(fd.get(), file.data.get() + done, file.size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ImageError("cannot read " + describe(path) + ": " + errno_text(errno));
    }
    if (n == 0) throw ImageError("cannot read " + describe(path) + ": the file shrank while being read");
    done += static_cast<std::size_t>(n);
  }
  return file;
}

}  // namespace

// A PNG's probe reads its signature and header chunk alone, so a short
// prefix tells it everything; the other formats' probes weigh the header
// against the data behind it, and get the whole file.
constexpr std::size_t PROBE_PREFIX = 4096;

ImageInfo probe_file(const std::filesystem::path& path) {
  FileBytes file = read_image_file(path, PROBE_PREFIX);
  if (file.size < file.file_size && !detail::is_png(file.span())) file = read_image_file(path);
  ImageInfo info = with_file_named(path, [&] { return probe_image(file.span()); });
  info.file_bytes = file.file_size;
  return info;
}

Raster load_image(const std::filesystem::path& path, engine::RowSink* rows) {
  FileBytes file = read_image_file(path);
  return with_file_named(path, [&] {
    // The bytes are read for this decode alone, so a PNG may use them as its scratch.
    if (is_png(file.span())) return decode_png_in_buffer({file.data.get(), file.size}, rows);
    return decode_image(file.span(), rows);
  });
}

Raster decode_gray(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png_gray(bytes);
  if (is_jpeg(bytes)) return decode_jpeg_gray(bytes);
  Raster image = decode_image(bytes);
  return image.mode() == Mode::L ? std::move(image) : engine::to_gray(image);
}

Raster load_gray(const std::filesystem::path& path) {
  const FileBytes file = read_image_file(path);
  return with_file_named(path, [&] { return decode_gray(file.span()); });
}

Format format_for_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto ends = [&](std::string_view ending) { return name.ends_with(ending); };
  if (ends(".jpg") || ends(".jpeg")) return Format::JPEG;
  if (ends(".png")) return Format::PNG;
  if (ends(".bmp")) return Format::BMP;
  if (ends(".tga")) return Format::TGA;
  if (ends(".tiff")) return Format::TIFF;
  throw ImageError("cannot save " + describe(path) + ": the name does not end in .jpg, .jpeg, .png, .bmp, .tga or .tiff");
}

namespace {

void require_savable(const Raster& image) {
  if (image.empty()) fail("cannot encode an empty image");
  if (image.mode() != Mode::RGB) {
    fail("only RGB images can be saved, this one is " + std::string(mode_name(image.mode())));
  }
}

}  // namespace

std::vector<std::uint8_t> encode_image(const Raster& image, Format format) {
  require_savable(image);
  switch (format) {
    case Format::JPEG: return encode_jpeg(image);
    case Format::PNG: return encode_png(image);
    case Format::BMP: return encode_bmp(image);
    case Format::TGA: return encode_tga(image);
    case Format::TIFF: return encode_tiff(image);
  }
  fail("unknown output format");
}

void save_image(const Raster& image, const std::filesystem::path& path) {
  const Format format = format_for_path(path);
  // Encoding failures are told as the save's; the file's own are already.
  const auto encoding = [&](const auto& encode) {
    try {
      encode();
    } catch (const ImageError& e) {
      throw ImageError("cannot save " + describe(path) + ": " + e.what());
    } catch (const std::bad_alloc&) {
      throw ImageError("cannot save " + describe(path) + ": not enough memory to encode the image");
    }
  };
  if (format == Format::PNG) {
    // Pieces go to the file as they are finished, so the whole file is never held.
    encoding([&] { require_savable(image); });
    replace_file(path, [&](const std::function<void(std::span<const std::uint8_t>)>& put) {
      encoding([&] { encode_png_parallel(image, put); });
    });
    return;
  }
  std::vector<std::uint8_t> encoded;
  encoding([&] { encoded = encode_image(image, format); });
  replace_file(path, encoded);
}

}  // namespace varnello::image
