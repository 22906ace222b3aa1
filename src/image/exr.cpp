// OpenEXR through the OpenEXR library, from memory. Half, float and uint
// channels; R G B (A), Y (A) or a single channel of any name.
#include "image/exr.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "image/detail.h"

namespace varnello::image {

namespace {

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(Bytes b) : Imf::IStream("memory"), bytes_(b) {}
  bool read(char c[], int n) override {
    // A seek may have gone anywhere, past the end too: no sum that can wrap.
    if (n < 0 || pos_ > bytes_.size() || static_cast<std::uint64_t>(n) > bytes_.size() - pos_) {
      throw std::runtime_error("file is truncated");
    }
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  Bytes bytes_;
  std::uint64_t pos_ = 0;
};

// The channel names read, in output order, for each layout.
struct Layout {
  std::vector<std::string> names;
  int channels = 1;
};

Layout layout_of(const Imf::Header& header) {
  const Imf::ChannelList& list = header.channels();
  const auto has = [&](const char* n) { return list.findChannel(n) != nullptr; };
  Layout l;
  if (has("R") && has("G") && has("B")) {
    l.names = {"R", "G", "B"};
  } else if (has("Y")) {
    l.names = {"Y"};
  } else {
    int count = 0;
    std::string only;
    for (auto it = list.begin(); it != list.end(); ++it, ++count) only = it.name();
    if (count != 1) {
      detail::unsupported("OpenEXR image without R, G, B or Y channels (and more than one other) is not supported");
    }
    l.names = {only};
  }
  if (l.names.size() > 1 || l.names[0] != "A") {
    if (has("A")) l.names.push_back("A");
  }
  l.channels = static_cast<int>(l.names.size());
  for (const std::string& n : l.names) {
    const Imf::Channel* c = list.findChannel(n);
    if (c->xSampling != 1 || c->ySampling != 1) detail::unsupported("OpenEXR image with subsampled channels is not supported");
  }
  return l;
}

Size size_of(const Imf::Header& header) {
  const Imath::Box2i dw = header.dataWindow();
  const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1;
  const std::int64_t h = std::int64_t{dw.max.y} - dw.min.y + 1;
  if (w <= 0 || h <= 0) detail::fail("OpenEXR header gives an empty image");
  detail::check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), "OpenEXR");
  return {static_cast<int>(w), static_cast<int>(h)};
}

std::uint16_t from_float(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(std::floor(static_cast<double>(v) * 65535.0 + 0.5));
}

template <typename F>
auto guarded(F&& f) {
  try {
    return f();
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception& e) {
    detail::fail(std::string("OpenEXR decoding failed: ") + e.what());
  }
}

bool is_exr(Bytes b) { return b.size() >= 4 && b[0] == 0x76 && b[1] == 0x2f && b[2] == 0x31 && b[3] == 0x01; }

WideInfo probe_exr(Bytes bytes) {
  return guarded([&] {
    MemoryStream stream(bytes);
    Imf::InputFile file(stream);
    return WideInfo{size_of(file.header()), layout_of(file.header()).channels};
  });
}

engine::WideImage decode_exr(Bytes bytes) {
  return guarded([&] {
    MemoryStream stream(bytes);
    Imf::InputFile file(stream);
    const Imf::Header& header = file.header();
    const Size size = size_of(header);
    const Layout layout = layout_of(header);
    const Imath::Box2i dw = header.dataWindow();
    const std::size_t pixels = engine::WideImage::count(size, 1);

    // Half and float channels are read as float, uint ones as uint.
    std::vector<std::vector<float>> floats(layout.names.size());
    std::vector<std::vector<std::uint32_t>> uints(layout.names.size());
    Imf::FrameBuffer fb;
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
      const Imf::Channel* c = header.channels().findChannel(layout.names[i]);
      if (c->type == Imf::UINT) {
        uints[i].resize(pixels);
        fb.insert(layout.names[i], Imf::Slice::Make(Imf::UINT, uints[i].data(), dw));
      } else {
        floats[i].resize(pixels);
        fb.insert(layout.names[i], Imf::Slice::Make(Imf::FLOAT, floats[i].data(), dw));
      }
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);

    engine::WideImage out(size, layout.channels);
    const auto c = static_cast<std::size_t>(layout.channels);
    for (std::size_t i = 0; i < c; ++i) {
      std::uint16_t* d = out.samples.data() + i;
      if (!uints[i].empty()) {
        // Integer channels are samples already; above 16 bits they saturate.
        for (std::size_t p = 0; p < pixels; ++p) d[p * c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(uints[i][p], 65535));
      } else {
        for (std::size_t p = 0; p < pixels; ++p) d[p * c] = from_float(floats[i][p]);
      }
    }
    return out;
  });
}

}  // namespace

const WideReader EXR_READER = {.sniff = is_exr, .probe = probe_exr, .decode = decode_exr};

}  // namespace varnello::image
