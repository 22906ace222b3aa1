// The OpenEXR module: OpenEXR files read from memory through the OpenEXR
// library. Half, float and uint channels; R G B (A), Y (A) or a single
// channel of any name. Nothing but OpenEXR and the standard library: it is
// built on its own, and also linked straight into tests and fuzz targets.
#include "image/openexr_module.h"

#include "image/float_scale.h"

#include <ImfChannelList.h>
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

VarnelloExrHeader header_of(const Imf::Header& header) {
  const Imath::Box2i dw = header.dataWindow();
  const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1;
  const std::int64_t h = std::int64_t{dw.max.y} - dw.min.y + 1;
  return {w, h, static_cast<int>(layout_of(header).size())};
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
    *header = header_of(file.header());
  });
}

extern "C" [[gnu::visibility("default")]] int varnello_exr_read_samples(const std::uint8_t* data, std::size_t size, std::uint16_t* samples,
                                         std::size_t count, double lo, double hi, std::uint64_t* clipped,
                                         char* message, std::size_t message_size) {
  return guarded(message, message_size, [&] {
    MemoryStream stream(data, size);
    Imf::InputFile file(stream);
    const Imf::Header& header = file.header();
    const VarnelloExrHeader h = header_of(header);
    const std::vector<std::string> names = layout_of(header);
    const std::size_t c = names.size();
    const auto pixels = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
    if (h.width <= 0 || h.height <= 0 || count % c != 0 || count / c != pixels) throw std::runtime_error("the samples asked for are not the header's");
    const Imath::Box2i dw = header.dataWindow();

    // Half and float channels are read as float, uint ones as uint.
    std::vector<std::vector<float>> floats(c);
    std::vector<std::vector<std::uint32_t>> uints(c);
    Imf::FrameBuffer fb;
    for (std::size_t i = 0; i < c; ++i) {
      const Imf::Channel* channel = header.channels().findChannel(names[i]);
      if (channel->type == Imf::UINT) {
        uints[i].resize(pixels);
        fb.insert(names[i], Imf::Slice::Make(Imf::UINT, uints[i].data(), dw));
      } else {
        floats[i].resize(pixels);
        fb.insert(names[i], Imf::Slice::Make(Imf::FLOAT, floats[i].data(), dw));
      }
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);

    for (std::size_t i = 0; i < c; ++i) {
      std::uint16_t* d = samples + i;
      if (!uints[i].empty()) {
        // Integer channels are samples already; above 16 bits they saturate.
        for (std::size_t p = 0; p < pixels; ++p) d[p * c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(uints[i][p], 65535));
      } else {
        for (std::size_t p = 0; p < pixels; ++p) d[p * c] = varnello::image::scale_float(floats[i][p], lo, hi, *clipped);
      }
    }
  });
}
