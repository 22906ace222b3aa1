// JPEG files that other readers take apart from TurboJPEG's view: warnings
// followed by fatal errors, cut files whose EXIF thumbnail ends with an end
// marker, stray bytes between segments, uncommon sampling factors. Each is
// refused, or decodes to exactly Pillow's pixels (both use libjpeg-turbo's
// default decoder settings).
#include <gtest/gtest.h>

#include <string>

#include "image/codec.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::Bytes;
using imgtest::JpegSpec;

// Offset of the n-th marker `code` at segment level (n from 0): segments
// are skipped by their length, entropy-coded data up to the next marker.
std::size_t marker_at(const Bytes& f, std::uint8_t code, int n = 0) {
  std::size_t i = 2;
  while (i + 4 <= f.size()) {
    if (f[i] != 0xFF) {
      ++i;
      continue;
    }
    const std::uint8_t m = f[i + 1];
    if (m == code && n-- == 0) return i;
    if (m == 0xD9) break;
    const std::size_t len = static_cast<std::size_t>(f[i + 2]) << 8 | f[i + 3];
    i += 2 + len;
    if (m == 0xDA) {  // skip the scan's data
      while (i + 1 < f.size() && !(f[i] == 0xFF && f[i + 1] != 0 && (f[i + 1] < 0xD0 || f[i + 1] > 0xD7))) ++i;
    }
  }
  throw std::runtime_error("marker not found");
}

Bytes insert(Bytes f, std::size_t at, const Bytes& more) {
  f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
  return f;
}

Bytes cut(Bytes f, double fraction) {
  f.resize(static_cast<std::size_t>(static_cast<double>(f.size()) * fraction));
  return f;
}

JpegSpec sampled(std::vector<std::pair<int, int>> factors) {
  JpegSpec s;
  s.width = 61, s.height = 37;  // partial MCUs on both axes
  s.sampling = std::move(factors);
  return s;
}

JpegSpec progressive(JpegSpec s) {
  s.progressive = true;
  return s;
}

// An APP1 segment's payload: EXIF with a complete JPEG thumbnail inside.
Bytes exif_with_thumbnail() {
  JpegSpec small;
  small.width = small.height = 8;
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes thumb = imgtest::make_jpeg(small);
  payload.insert(payload.end(), thumb.begin(), thumb.end());
  return payload;
}

Bytes thumbnail_file() {
  JpegSpec s = progressive(JpegSpec{});
  s.width = s.height = 64;
  s.app1 = exif_with_thumbnail();
  return imgtest::make_jpeg(s);
}

// A Huffman table whose code counts add up to more than 256 codes.
const Bytes BOGUS_DHT = {0xFF, 0xC4, 0x00, 0x13, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes STRAY = {0x00, 0x11, 0x22};

enum class Expect { Refused, AsPillow };

struct JpegFile {
  const char* name;
  Bytes file;
  Expect expect;
};

std::vector<JpegFile> jpeg_files() {
  const Bytes baseline = imgtest::make_jpeg(sampled({{2, 2}, {1, 1}, {1, 1}}));
  const Bytes prog = imgtest::make_jpeg(progressive(sampled({{2, 2}, {1, 1}, {1, 1}})));
  JpegSpec cmyk_plain;
  cmyk_plain.components = 4;
  cmyk_plain.sampling = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  cmyk_plain.adobe_marker = false;
  JpegSpec arith = sampled({{2, 2}, {1, 1}, {1, 1}});
  arith.arithmetic = true;
  JpegSpec gray;
  gray.components = 1;
  gray.sampling = {{1, 1}};
  return {
      {"baseline_420", baseline, Expect::AsPillow},
      {"stray_bytes_between_header_segments", insert(baseline, marker_at(baseline, 0xDB), STRAY), Expect::AsPillow},
      {"stray_bytes_before_a_later_scan", insert(prog, marker_at(prog, 0xDA, 2), STRAY), Expect::AsPillow},
      // A warning first (the stray bytes), then a fatal error.
      {"warning_then_bogus_huffman_table", insert(prog, marker_at(prog, 0xDA, 2), insert(BOGUS_DHT, 0, STRAY)),
       Expect::Refused},
      {"bogus_huffman_table_in_the_header", insert(baseline, marker_at(baseline, 0xDA), BOGUS_DHT), Expect::Refused},
      {"exif_thumbnail", thumbnail_file(), Expect::AsPillow},
      {"exif_thumbnail_and_cut", cut(thumbnail_file(), 0.7), Expect::Refused},
      {"progressive", prog, Expect::AsPillow},
      {"progressive_cut_in_a_later_scan", cut(prog, 0.8), Expect::Refused},
      {"baseline_cut_half_way", cut(baseline, 0.5), Expect::Refused},
      {"sampling_410", imgtest::make_jpeg(sampled({{4, 2}, {1, 1}, {1, 1}})), Expect::AsPillow},
      {"sampling_411", imgtest::make_jpeg(sampled({{4, 1}, {1, 1}, {1, 1}})), Expect::AsPillow},
      {"sampling_3x1", imgtest::make_jpeg(sampled({{3, 1}, {1, 1}, {1, 1}})), Expect::AsPillow},
      {"sampling_440", imgtest::make_jpeg(sampled({{1, 2}, {1, 1}, {1, 1}})), Expect::AsPillow},
      {"sampling_mixed_per_component", imgtest::make_jpeg(sampled({{2, 2}, {1, 2}, {2, 1}})), Expect::AsPillow},
      {"sampling_mixed_progressive", imgtest::make_jpeg(progressive(sampled({{2, 2}, {1, 2}, {2, 1}}))),
       Expect::AsPillow},
      {"arithmetic", imgtest::make_jpeg(arith), Expect::AsPillow},
      {"arithmetic_progressive", imgtest::make_jpeg(progressive(arith)), Expect::AsPillow},
      {"gray", imgtest::make_jpeg(gray), Expect::AsPillow},
      // Read with Adobe's polarity like every CMYK JPEG.
      {"cmyk_without_adobe_marker", imgtest::make_jpeg(cmyk_plain), Expect::AsPillow},
  };
}

TEST(JpegFiles, AreRefusedOrDecodeAsPillowDoes) {
  if (!imgtest::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  for (const JpegFile& f : jpeg_files()) {
    SCOPED_TRACE(f.name);
    if (f.expect == Expect::Refused) {
      try {
        decode_image(f.file);
        ADD_FAILURE() << "decoded";
      } catch (const UnsupportedModeError& e) {
        ADD_FAILURE() << "refused as a colour model: " << e.what();
      } catch (const ImageError&) {
      }
      EXPECT_THROW(decode_gray(f.file), ImageError);
      continue;
    }
    Raster r;
    ASSERT_NO_THROW(r = decode_image(f.file));
    const ImageInfo info = probe_image(f.file);
    EXPECT_EQ(info.mode, r.mode());
    EXPECT_EQ(info.size, r.size());
    EXPECT_TRUE(imgtest::same_as_pillow(r, f.file));
  }
}

TEST(JpegFiles, StrayBytesBetweenSegmentsChangeNoPixel) {
  const Bytes clean = imgtest::make_jpeg(sampled({{2, 2}, {1, 1}, {1, 1}}));
  const Raster a = decode_image(clean);
  const Raster b = decode_image(insert(clean, marker_at(clean, 0xDB), STRAY));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
}

// The entropy-coded data must be able to hold the pixels the frame claims
// before the raster exists; arithmetic coding has no floor, so a genuinely
// flat arithmetic file of the same size still decodes.
TEST(JpegFiles, FramesClaimingMorePixelsThanTheDataCanHoldAreRefused) {
  JpegSpec gray;
  gray.components = 1;
  gray.sampling = {{1, 1}};
  gray.width = gray.height = 16;
  Bytes file = imgtest::make_jpeg(gray);
  const std::size_t sof = marker_at(file, 0xC0) + 5;
  // 23170 x 23170 over a few hundred bytes.
  file[sof] = 0x5A, file[sof + 1] = 0x82, file[sof + 2] = 0x5A, file[sof + 3] = 0x82;
  EXPECT_TRUE(imgtest::refused_as_too_large(file, "cannot hold 23170 x 23170 pixels"));

  gray.arithmetic = true;
  gray.flat = true;
  gray.width = gray.height = 2048;
  const Bytes flat_arith = imgtest::make_jpeg(gray);
  EXPECT_LT(flat_arith.size(), 16384u);  // far below the Huffman floor of 2 bits per block
  EXPECT_EQ(decode_image(flat_arith).size(), (Size{2048, 2048}));
}

}  // namespace
