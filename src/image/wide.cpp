#include "image/wide.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/detail.h"
#include "image/file_named.h"
#include "image/png_encoder.h"
#include "image/replace_file.h"

namespace varnello::image {

namespace {

// A regular file mapped read-only for the length of one load or probe.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ImageError("cannot open " + detail::describe(path) + ": " + std::strerror(errno));
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (st.st_size == 0) why = "the file is empty";
    if (why.empty()) {
      size_ = static_cast<std::size_t>(st.st_size);
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) why = std::strerror(errno);
      else data_ = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
    if (!why.empty()) throw ImageError("cannot read " + detail::describe(path) + ": " + why);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { ::munmap(const_cast<std::uint8_t*>(data_), size_); }
  Bytes bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

std::vector<std::uint8_t> encode_tga_rgba(const Raster& image) {
  const int width = image.width();
  const int height = image.height();
  if (width > 0xFFFF || height > 0xFFFF) detail::fail("image is too large for a TGA file");
  static constexpr char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
  const std::size_t pixels = image.byte_size();
  std::vector<std::uint8_t> out(18 + pixels + sizeof footer);
  std::uint8_t* p = out.data();
  p[2] = 2;  // uncompressed truecolor
  detail::put_le16(p + 12, static_cast<std::uint32_t>(width));
  detail::put_le16(p + 14, static_cast<std::uint32_t>(height));
  p[16] = 32;
  p[17] = 8;  // 8 alpha bits, origin bottom-left
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* src = image.row(height - 1 - r);
    std::uint8_t* dst = p + 18 + image.row_bytes() * static_cast<std::size_t>(r);
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  std::memcpy(p + 18 + pixels, footer, sizeof footer);
  return out;
}

// 32-bit BMP with a BITMAPV4HEADER whose bit fields name the alpha byte;
// a plain BITMAPINFOHEADER's fourth byte is read as padding by most readers.
std::vector<std::uint8_t> encode_bmp_rgba(const Raster& image) {
  constexpr std::uint32_t HEADERS = 14 + 108;
  const auto width = static_cast<std::uint64_t>(image.width());
  const auto height = static_cast<std::uint64_t>(image.height());
  const std::uint64_t pixels = width * 4 * height;
  if (HEADERS + pixels > 0xFFFFFFFFu) detail::fail("image is too large for a BMP file");
  std::vector<std::uint8_t> out(HEADERS + pixels);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  detail::put_le32(p + 2, static_cast<std::uint32_t>(out.size()));
  detail::put_le32(p + 10, HEADERS);
  detail::put_le32(p + 14, 108);
  detail::put_le32(p + 18, static_cast<std::uint32_t>(width));
  detail::put_le32(p + 22, static_cast<std::uint32_t>(height));  // positive: bottom-up
  detail::put_le16(p + 26, 1);
  detail::put_le16(p + 28, 32);
  detail::put_le32(p + 30, 3);  // BI_BITFIELDS
  detail::put_le32(p + 34, static_cast<std::uint32_t>(pixels));
  detail::put_le32(p + 38, 2835);  // 72 dpi
  detail::put_le32(p + 42, 2835);
  detail::put_le32(p + 54, 0x00FF0000);  // red
  detail::put_le32(p + 58, 0x0000FF00);  // green
  detail::put_le32(p + 62, 0x000000FF);  // blue
  detail::put_le32(p + 66, 0xFF000000);  // alpha
  detail::put_le32(p + 70, 0x57696E20);  // "Win ": the system's default space, no calibration data
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint8_t* src = image.row(static_cast<int>(height - 1 - r));
    std::uint8_t* dst = p + HEADERS + width * 4 * r;
    for (std::uint64_t x = 0; x < width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return out;
}

}  // namespace

bool is_wide(Bytes b) { return is_exr(b) || is_wide_png(b) || is_wide_tiff(b); }

WideInfo probe_wide(Bytes b) {
  if (is_exr(b)) return probe_exr(b);
  if (is_wide_png(b)) return probe_png16(b);
  return probe_tiff_wide(b);
}

engine::WideImage decode_wide(Bytes b) {
  if (is_exr(b)) return decode_exr(b);
  if (is_wide_png(b)) return decode_png16(b);
  return decode_tiff_wide(b);
}

engine::Input load_input(const std::filesystem::path& path) {
  const MappedFile file(path);
  return detail::with_file_named(path, [&]() -> engine::Input {
    if (is_wide(file.bytes())) return decode_wide(file.bytes());
    return decode_image(file.bytes());
  });
}

InputInfo probe_input(const std::filesystem::path& path) {
  const MappedFile file(path);
  return detail::with_file_named(path, [&] {
    if (is_wide(file.bytes())) {
      const WideInfo w = probe_wide(file.bytes());
      return InputInfo{w.size, w.channels, 2};
    }
    const ImageInfo info = probe_image(file.bytes());
    return InputInfo{info.size, channels_of(info.mode), 1};
  });
}

std::vector<std::uint8_t> encode_rgba(const Raster& image, Format format) {
  if (image.mode() != Mode::RGBA) detail::fail("this encoder takes RGBA images");
  switch (format) {
    case Format::PNG: return encode_png_parallel(image);
    case Format::TGA: return encode_tga_rgba(image);
    case Format::BMP: return encode_bmp_rgba(image);
    case Format::TIFF: return encode_tiff_rgba(image);
    case Format::JPEG: break;
  }
  detail::fail("JPEG has no alpha channel");
}

std::vector<std::uint8_t> encode_wide(const engine::WideImage& image, Format format) {
  if (image.channels != 3 && image.channels != 4) detail::fail("16-bit output takes 3 or 4 channels");
  switch (format) {
    case Format::PNG: return encode_png16(image);
    case Format::TIFF: return encode_tiff16(image);
    default: break;
  }
  detail::fail("16-bit samples are written to PNG and TIFF only");
}

void save_packed(const engine::Packed& packed, const std::filesystem::path& path) {
  const auto* raster = std::get_if<Raster>(&packed);
  if (raster && raster->mode() == Mode::RGB) return save_image(*raster, path);
  const Format format = format_for_path(path);
  std::vector<std::uint8_t> encoded;
  try {
    encoded = raster ? encode_rgba(*raster, format) : encode_wide(std::get<engine::WideImage>(packed), format);
  } catch (const ImageError& e) {
    throw ImageError("cannot save " + detail::describe(path) + ": " + e.what());
  }
  detail::replace_file(path, encoded);
}

}  // namespace varnello::image
