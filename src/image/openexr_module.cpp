// The OpenEXR module: OpenEXR files read from memory through the OpenEXR
// library. Half, float and uint channels; R G B (A), Y (A) or a single
// channel of any name. Nothing but OpenEXR and the standard library: it is
// built on its own, and also linked straight into tests and fuzz targets.
#include "image/openexr_module.h"

#include "image/float_scale.h"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class Unsupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MemoryStream : public Imf::IStream {
 public:
  MemoryStream(const std::uint8_t* data, std::size_t size) : Imf::IStream("memory"), data_(data), size_(size) {}
  bool read(char c[], int n) override {
    // A seek may have gone anywhere, past the end too: no sum that can wrap.
    if (n < 0 || pos_ > size_ || static_cast<std::uint64_t>(n) > size_ - pos_) {
      throw std::runtime_error("file is truncated");
    }
    std::memcpy(c, data_ + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    return pos_ < size_;
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// The channel names read, in output order.
std::vector<std::string> layout_of(const Imf::Header& header) {
  const Imf::ChannelList& list = header.channels();
  const auto has = [&](const char* n) { return list.findChannel(n) != nullptr; };
  std::vector<std::string> names;
  if (has("R") && has("G") && has("B")) {
    names = {"R", "G", "B"};
  } else if (has("Y")) {
    names = {"Y"};
  } else {
    int count = 0;
    std::string only;
    for (auto it = list.begin(); it != list.end(); ++it, ++count) only = it.name();
    if (count != 1) throw Unsupported("OpenEXR image without R, G, B or Y channels (and more than one other) is not supported");
    names = {only};
  }
  if ((names.size() > 1 || names[0] != "A") && has("A")) names.push_back("A");
  for (const std::string& n : names) {
    const Imf::Channel* c = list.findChannel(n);
    if (c->xSampling != 1 || c->ySampling != 1) throw Unsupported("OpenEXR image with subsampled channels is not supported");
  }
  return names;
}

// A file refused as it stands, told as it is: no "decoding failed" before it.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Scan lines a chunk holds, by compression.
int lines_per_chunk(Imf::Compression c) {
  switch (c) {
    case Imf::ZIP_COMPRESSION: case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION: case Imf::B44_COMPRESSION: case Imf::B44A_COMPRESSION: case Imf::DWAA_COMPRESSION: return 32;
    case Imf::DWAB_COMPRESSION: return 256;
    default: return 1;
  }
}

// Bytes one stored byte can decode to at the most: RLE's run of 128 in two
// bytes, zlib's 1032:1 (PXR24 stores floats in three bytes of four), B44's
// 14-byte flat block of sixteen halves. The wavelet and DCT codecs have no
// useful bound; the memory budget decides for them.
std::uint64_t best_ratio(Imf::Compression c) {
  switch (c) {
    case Imf::NO_COMPRESSION: return 1;
    case Imf::RLE_COMPRESSION: return 64;
    case Imf::ZIPS_COMPRESSION: case Imf::ZIP_COMPRESSION: return 1032;
    case Imf::PXR24_COMPRESSION: return 1376;
    case Imf::B44_COMPRESSION: case Imf::B44A_COMPRESSION: return 3;
    default: return std::uint64_t{1} << 16;
  }
}

// Refuses a file of `file_size` bytes that cannot hold the pixels its data
// window claims: its chunk table, or every channel's samples at the
// compression's best ratio. Called before any pixel buffer exists.
void check_data_can_hold(const Imf::Header& header, std::uint64_t file_size) {
  const Imath::Box2i dw = header.dataWindow();
  const auto w = static_cast<std::uint64_t>(std::int64_t{dw.max.x} - dw.min.x + 1);
  const auto h = static_cast<std::uint64_t>(std::int64_t{dw.max.y} - dw.min.y + 1);
  std::uint64_t pixel_bytes = 0;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    pixel_bytes += it.channel().type == Imf::HALF ? 2 : 4;
  }
  std::uint64_t chunks = 0;
  if (header.hasTileDescription()) {
    const Imf::TileDescription& t = header.tileDescription();
    if (t.xSize > 0 && t.ySize > 0) chunks = ((w + t.xSize - 1) / t.xSize) * ((h + t.ySize - 1) / t.ySize);
  } else {
    const auto lines = static_cast<std::uint64_t>(lines_per_chunk(header.compression()));
    chunks = (h + lines - 1) / lines;
  }
  // Samples counted as the largest image allowed, so no product can wrap.
  const std::uint64_t claimed = std::min<std::uint64_t>(w, 1ull << 31) * std::min<std::uint64_t>(h, 1ull << 31);
  const bool table_fits = chunks <= file_size / 8;
  if (!table_fits || claimed / best_ratio(header.compression()) > file_size / std::max<std::uint64_t>(pixel_bytes, 1)) {
    throw Refused("OpenEXR image data (" + std::to_string(file_size) + " bytes) is too short for a " + std::to_string(w) +
                  " x " + std::to_string(h) + " image");
  }
}

VarnelloExrHeader header_of(const Imf::Header& header, std::uint64_t file_size) {
  const Imath::Box2i dw = header.dataWindow();
  const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1;
  const std::int64_t h = std::int64_t{dw.max.y} - dw.min.y + 1;
  VarnelloExrHeader out{w, h, static_cast<int>(layout_of(header).size())};
  if (w > 0 && h > 0) check_data_can_hold(header, file_size);
  return out;
}

void set_message(char* message, std::size_t size, const std::string& text) {
  if (size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

// Every failure as a status and a message: nothing is thrown past here.
template <class Read>
int guarded(char* message, std::size_t message_size, Read read) {
  try {
    read();
    return VARNELLO_EXR_OK;
  } catch (const Unsupported& e) {
    set_message(message, message_size, e.what());
    return VARNELLO_EXR_UNSUPPORTED;
  } catch (const Refused& e) {
    set_message(message, message_size, e.what());
    return VARNELLO_EXR_DAMAGED;
  } catch (const std::exception& e) {
    set_message(message, message_size, std::string("OpenEXR decoding failed: ") + e.what());
  } catch (...) {
    set_message(message, message_size, "OpenEXR decoding failed");
  }
  return VARNELLO_EXR_DAMAGED;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int varnello_exr_read_header(const std::uint8_t* data, std::size_t size, VarnelloExrHeader* header,
                                        char* message, std::size_t message_size) {
  return guarded(message, message_size, [&] {
    MemoryStream stream(data, size);
    Imf::InputFile file(stream);
    *header = header_of(file.header(), size);
  });
}

extern "C" [[gnu::visibility("default")]] int varnello_exr_read_samples(const std::uint8_t* data, std::size_t size, std::uint16_t* samples,
                                         std::size_t count, double lo, double hi, std::uint64_t* clipped,
                                         char* message, std::size_t message_size) {
  return guarded(message, message_size, [&] {
    MemoryStream stream(data, size);
    Imf::InputFile file(stream);
    const Imf::Header& header = file.header();
    const VarnelloExrHeader h = header_of(header, size);
    const std::vector<std::string> names = layout_of(header);
    const std::size_t c = names.size();
    const auto pixels = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
    if (h.width <= 0 || h.height <= 0 || count % c != 0 || count / c != pixels) throw std::runtime_error("the samples asked for are not the header's");
    const Imath::Box2i dw = header.dataWindow();
    const auto width = static_cast<std::size_t>(h.width);

    // Read in bands of whole chunks, so only a band's samples are ever
    // held as float beside the 16-bit image.
    const int chunk = header.hasTileDescription() ? static_cast<int>(std::max(1u, header.tileDescription().ySize))
                                                  : lines_per_chunk(header.compression());
    const int band = std::max(1, 64 / chunk) * chunk;
    // Half and float channels are read as float, uint ones as uint.
    std::vector<std::vector<float>> floats(c);
    std::vector<std::vector<std::uint32_t>> uints(c);
    for (int y0 = dw.min.y; y0 <= dw.max.y;) {
      const int y1 = static_cast<int>(std::min<std::int64_t>(dw.max.y, std::int64_t{y0} + band - 1));
      const Imath::Box2i rows(Imath::V2i(dw.min.x, y0), Imath::V2i(dw.max.x, y1));
      const std::size_t n = width * static_cast<std::size_t>(y1 - y0 + 1);
      Imf::FrameBuffer fb;
      for (std::size_t i = 0; i < c; ++i) {
        const Imf::Channel* channel = header.channels().findChannel(names[i]);
        if (channel->type == Imf::UINT) {
          uints[i].resize(n);
          fb.insert(names[i], Imf::Slice::Make(Imf::UINT, uints[i].data(), rows));
        } else {
          floats[i].resize(n);
          fb.insert(names[i], Imf::Slice::Make(Imf::FLOAT, floats[i].data(), rows));
        }
      }
      file.setFrameBuffer(fb);
      file.readPixels(y0, y1);
      const std::size_t first = width * static_cast<std::size_t>(y0 - dw.min.y);
      for (std::size_t i = 0; i < c; ++i) {
        std::uint16_t* d = samples + first * c + i;
        if (!uints[i].empty()) {
          // Integer channels are samples already; above 16 bits they saturate.
          for (std::size_t p = 0; p < n; ++p) d[p * c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(uints[i][p], 65535));
        } else {
          for (std::size_t p = 0; p < n; ++p) d[p * c] = varnello::image::scale_float(floats[i][p], lo, hi, *clipped);
        }
      }
      if (y1 == dw.max.y) break;
      y0 = y1 + 1;
    }
  });
}
