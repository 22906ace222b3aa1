/*
 * Produces an 8-bit map's rows on demand from three or four planes. A PlaneRows hides where its
 * channel comes from (a borrowed or owned image, a picked channel, a resize or one constant value)
 * behind a pointer and a step between rows. MergedRows::rows asks each plane for a short run of
 * rows, then interleaves them line by line, applying the inversions on the way. Borrowed images
 * are not copied, so they have to live as long as the rows are read.
 */
#include "engine/merged_rows.h"

#include <algorithm>
#include <stdexcept>

#include "engine/interleave.h"
#include "engine/packer.h"

namespace varnello::engine {

namespace {

// Bytes of one plane's rows made at a time.
constexpr std::size_t PLANE_RUN_BYTES = std::size_t{32} << 10;

void check_gray(const Raster& plane) {
  if (plane.mode() != Mode::L) throw std::invalid_argument("a merged plane is an \"L\" image");
}

}  // namespace

PlaneRows PlaneRows::borrowed(const Raster& plane) {
  check_gray(plane);
  PlaneRows p;
  p.size_ = plane.size();
  p.borrowed_ = &plane;
  return p;
}

PlaneRows PlaneRows::owned(Raster&& plane) {
  check_gray(plane);
  PlaneRows p;
  p.size_ = plane.size();
  p.owned_ = std::move(plane);
  return p;
}

PlaneRows PlaneRows::uniform(std::uint8_t value, Size size) {
  PlaneRows p;
  p.size_ = size;
  p.value_ = value;
  return p;
}

PlaneRows PlaneRows::channel(const Raster& image, int channel) {
  if (image.mode() != Mode::RGB && image.mode() != Mode::RGBA) throw std::invalid_argument("a channel is picked from colour");
  if (channel < 0 || channel >= image.channels()) throw std::invalid_argument("the image has no such channel");
  PlaneRows p;
  p.size_ = image.size();
  p.borrowed_ = &image;
  p.channel_ = channel;
  return p;
}

PlaneRows PlaneRows::resized(const Raster& plane, Size target) {
  check_gray(plane);
  PlaneRows p;
  p.size_ = target;
  p.resized_.emplace(plane, target);
  return p;
}

PlaneRows PlaneRows::resized(Raster&& plane, Size target) {
  // BicubicRows reads the pixels, which stay where they are when the Raster moves.
  PlaneRows p = resized(static_cast<const Raster&>(plane), target);
  // Keeps the source pixels alive for resized_, which reads them later; owned_ holds the plane at
  // its old size here, not at size_.
  p.owned_ = std::move(plane);
  return p;
}

const std::uint8_t* PlaneRows::rows(int y0, int y1, std::vector<std::uint8_t>& scratch, std::size_t& step) const {
  const auto w = static_cast<std::size_t>(size_.width);
  step = w;
  // The order of these tests matters: a resized plane may also fill owned_, and a picked channel
  // also sets borrowed_, so both must be handled before the plain case at the end.
  if (value_) {
    step = 0;
    scratch.assign(w, *value_);
    return scratch.data();
  }
  if (resized_) {
    // When the resize already holds its rows, they are used in place and scratch stays untouched.
    if (const std::uint8_t* held = resized_->held_rows()) return held + w * static_cast<std::size_t>(y0);
    scratch.resize(w * static_cast<std::size_t>(y1 - y0));
    resized_->rows(y0, y1, scratch.data());
    return scratch.data();
  }
  if (channel_ >= 0) {
    const auto c = static_cast<std::size_t>(borrowed_->channels());
    scratch.resize(w * static_cast<std::size_t>(y1 - y0));
    std::uint8_t* out = scratch.data();
    for (int y = y0; y < y1; ++y) {
      // Starting at the channel's offset and stepping by the channel count visits that channel
      // alone.
      const std::uint8_t* in = borrowed_->row(y) + channel_;
      for (std::size_t x = 0; x < w; ++x) *out++ = in[x * c];
    }
    return scratch.data();
  }
  // An owned plane leaves borrowed_ null; a pointer to owned_ would go wrong as soon as the
  // PlaneRows is moved.
  return (borrowed_ ? *borrowed_ : owned_).row(y0);
}

MergedRows::MergedRows(std::vector<PlaneRows> planes, std::vector<bool> invert) : planes_(std::move(planes)) {
  if (planes_.size() != 3 && planes_.size() != 4) throw std::invalid_argument("a map has 3 or 4 planes");
  if (invert.size() != planes_.size()) throw std::invalid_argument("one invert flag a plane");
  size_ = planes_.front().size();
  for (std::size_t c = 0; c < planes_.size(); ++c) {
    // rows() uses one width and one row range for all planes, so a plane of another size would be
    // read at the wrong places.
    if (planes_[c].size() != size_) throw std::logic_error("planes differ in size after resizing");
    // Used as an xor mask: 200 ^ 255 = 55 = 255 - 200, while 0 changes nothing.
    flips_[c] = invert[c] ? 255 : 0;
  }
}

void MergedRows::rows(int y0, int y1, std::uint8_t* out) const {
  const std::size_t c = planes_.size();
  const auto w = static_cast<std::size_t>(size_.width);
  // merge_row applies no flips and knows three planes only, so it serves just the RGB map without
  // inversions.
  const bool plain = c == 3 && std::all_of(flips_, flips_ + 3, [](std::uint8_t f) { return f == 0; });
  // A few rows at a time, so the planes' made rows are still in cache when merged.
  const int run = static_cast<int>(std::max<std::size_t>(1, PLANE_RUN_BYTES / w));
  // One buffer per channel, because the pointers of all planes must stay valid together until the
  // run is merged.
  std::vector<std::uint8_t> scratch[4];
  // A width of 4096 gives runs of 32768 / 4096 = 8 rows; wider than 32768, the run is still one
  // row.
  for (int r0 = y0; r0 < y1; r0 += run) {
    const int r1 = std::min(y1, r0 + run);
    const std::uint8_t* first[4] = {};
    std::size_t step[4] = {};
    for (std::size_t ch = 0; ch < c; ++ch) first[ch] = planes_[ch].rows(r0, r1, scratch[ch], step[ch]);
    for (int i = 0; i < r1 - r0; ++i, out += w * c) {
      const std::uint8_t* rows[4] = {};
      // A step of 0 keeps a uniform plane on its single row.
      for (std::size_t ch = 0; ch < c; ++ch) rows[ch] = first[ch] + step[ch] * static_cast<std::size_t>(i);
      if (plain) merge_row(rows[0], rows[1], rows[2], out, size_.width);
      else if (c == 3) interleave_row<3>(rows, flips_, out, w);
      else interleave_row<4>(rows, flips_, out, w);
    }
  }
}

}  // namespace varnello::engine
