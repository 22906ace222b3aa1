// JPEG through the TurboJPEG API of libjpeg-turbo.
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>

#include "image/detail.h"

namespace varnello::image::detail {

namespace {

struct HandleFree {
  void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleFree>;

struct Markers {
  bool adobe = false;
  int precision = 8;
};

// Walks the segments before the first scan: TurboJPEG reports neither the
// sample precision nor whether an Adobe marker is present.
Markers scan_markers(Bytes b) {
  Markers m;
  std::size_t i = 2;  // after SOI
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) break;
    const std::uint8_t marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const std::size_t len = static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3];
    if (len < 2 || i + 2 + len > b.size()) break;
    const std::uint8_t* seg = b.data() + i + 4;
    const std::size_t seg_len = len - 2;
    if (marker == 0xEE && seg_len >= 12 && std::memcmp(seg, "Adobe", 5) == 0) m.adobe = true;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && seg_len >= 1) m.precision = seg[0];
    i += 2 + len;
  }
  return m;
}

struct Header {
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  Mode mode = Mode::RGB;
  Markers markers;
};

Header read_header(tjhandle h, Bytes b) {
  Header hd;
  hd.markers = scan_markers(b);
  if (hd.markers.precision != 8) {
    unsupported("JPEG with " + std::to_string(hd.markers.precision) + "-bit samples is not supported");
  }
  if (tjDecompressHeader3(h, b.data(), b.size(), &hd.width, &hd.height, &hd.subsamp, &hd.colorspace) != 0) {
    fail(std::string("JPEG header could not be read: ") + tjGetErrorStr2(h));
  }
  switch (hd.colorspace) {
    case TJCS_GRAY: hd.mode = Mode::L; break;
    case TJCS_CMYK: case TJCS_YCCK: hd.mode = Mode::CMYK; break;
    default: hd.mode = Mode::RGB; break;
  }
  check_size(static_cast<std::uint64_t>(hd.width), static_cast<std::uint64_t>(hd.height), "JPEG");
  return hd;
}

Handle decompressor() {
  Handle h(tjInitDecompress());
  if (!h) fail("JPEG decoder could not be created");
  return h;
}

// True when an end-of-image marker follows the first scan. Inside the
// entropy-coded data a 0xFF byte is always followed by 0x00 or a restart
// marker, so FF D9 there is the real end.
bool has_end_marker(Bytes b) {
  std::size_t i = 2;
  while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] == 0xDA)) ++i;
  for (; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
  }
  return false;
}

}  // namespace

bool is_jpeg(Bytes b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

ImageInfo probe_jpeg(Bytes b) {
  Handle h = decompressor();
  const Header hd = read_header(h.get(), b);
  return {Format::JPEG, hd.mode, {hd.width, hd.height}};
}

Raster decode_jpeg(Bytes b) {
  Handle h = decompressor();
  const Header hd = read_header(h.get(), b);
  Raster image(hd.mode, hd.width, hd.height);
  const int pf = hd.mode == Mode::L ? TJPF_GRAY : hd.mode == Mode::CMYK ? TJPF_CMYK : TJPF_RGB;
  if (tjDecompress2(h.get(), b.data(), b.size(), image.data(), hd.width, static_cast<int>(image.row_bytes()),
                    hd.height, pf, 0) != 0) {
    // Warnings about stray bytes are tolerated as other readers do; a file
    // that ends before its last scan is not.
    const std::string msg = tjGetErrorStr2(h.get());
    if (tjGetErrorCode(h.get()) != TJERR_WARNING || msg.find("Premature end") != std::string::npos) {
      fail("JPEG data could not be decoded: " + msg);
    }
  }
  // A progressive file cut inside a later scan's tables decodes with only
  // a warning about those tables, and the missing scans left gray.
  if (!has_end_marker(b)) fail("JPEG data could not be decoded: the file ends before its last scan");
  // Adobe's writers store CMYK inverted (0 is full ink); undo that so that
  // the values mean ink coverage.
  if (hd.mode == Mode::CMYK && hd.markers.adobe) {
    std::uint8_t* p = image.data();
    const std::size_t n = image.byte_size();
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
  }
  return image;
}

std::vector<std::uint8_t> encode_jpeg(const Raster& image) {
  Handle h(tjInitCompress());
  if (!h) fail("JPEG encoder could not be created");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The accurate integer DCT, as libjpeg uses by default: the fast one
  // differs by up to tens of levels on grainy textures.
  const int rc = tjCompress2(h.get(), image.data(), image.width(), static_cast<int>(image.row_bytes()),
                             image.height(), TJPF_RGB, &out, &size, TJSAMP_420, 75, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (rc != 0) fail(std::string("JPEG encoding failed: ") + tjGetErrorStr2(h.get()));
  return {owned.get(), owned.get() + size};
}

}  // namespace varnello::image::detail
