// The memory budget of a pack, from the sources' headers: a 16K texture
// set decoded straight to gray fits, the same set held in colour does not,
// and the "default" size rule's largest results count.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/memory_plan.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using namespace varnello::pack;

constexpr std::uint64_t MIB = 1ull << 20;

ImageInfo source(Mode mode, int w, int h) { return {Format::PNG, mode, {w, h}}; }

TEST(PackBudget, PeaksFromTheHeaders) {
  struct Case {
    const char* name;
    PackSources sources;
    std::optional<Size> fixed;
    bool fits;
  };
  const ImageInfo gray16k = source(Mode::L, 16384, 16384);
  const ImageInfo rgb16k = source(Mode::RGB, 16384, 16384);
  ImageInfo progressive = source(Mode::RGB, 8192, 8192);
  progressive.work_bytes = 3ull * 8192 * 8192 * 2;  // coefficients while it decodes
  progressive.file_bytes = 200 * MIB;
  const Case cases[] = {
      {"three 16K planes", {gray16k, gray16k, gray16k}, std::nullopt, true},
      {"three 16K planes at 8192", {gray16k, gray16k, gray16k}, Size{8192, 8192}, true},
      {"three 16K colour sources", {rgb16k, rgb16k, rgb16k}, std::nullopt, false},
      {"one 16K colour source", {rgb16k, std::nullopt, std::nullopt}, std::nullopt, true},
      {"one 16384 x 32768 plane", {source(Mode::L, 16384, 32768), std::nullopt, std::nullopt}, std::nullopt, true},
      // Narrower than the blank planes: the result takes its size.
      {"one 4000 x 134217 plane", {source(Mode::L, 4000, 134217), std::nullopt, std::nullopt}, std::nullopt, false},
      {"three progressive 8K colour sources", {progressive, progressive, progressive}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t peak = plan_pack(c.sources, c.fixed, false).peak_bytes;
    EXPECT_EQ(peak <= PACK_MEMORY_BUDGET, c.fits) << peak / MIB << " MiB";
  }
  // The 16K set: three planes and the merged result.
  EXPECT_EQ(plan_pack({gray16k, gray16k, gray16k}, std::nullopt, false).peak_bytes, 6 * 256 * MIB);
  // Three large progressive 8K files cannot decode side by side, but in turn.
  EXPECT_FALSE(plan_pack({progressive, progressive, progressive}, std::nullopt, false).side_by_side);
  EXPECT_TRUE(plan_pack({gray16k, gray16k, gray16k}, std::nullopt, false).side_by_side);
}

// Flat 16384 x 16384 Deflate TIFFs of a few hundred kilobytes.
std::filesystem::path flat_16k(const std::filesystem::path& dir, const std::string& name, int spp) {
  const std::filesystem::path path = dir / name;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16384u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16384u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 256u);
  std::vector<std::uint8_t> row(16384u * static_cast<unsigned>(spp), 90);
  for (std::uint32_t y = 0; y < 16384; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  TIFFClose(t);
  return path;
}

TEST(PackBudget, InputsAreJudgedBeforeDecoding) {
  imgtest::TempDir dir;
  const auto gray = flat_16k(dir.path(), "gray.tiff", 1);
  const auto rgb = flat_16k(dir.path(), "rgb.tiff", 3);
  // Other names of the same files: the plan goes by the names.
  const auto gray_b = dir / "gray_b.tiff", rgb_b = dir / "rgb_b.tiff", rgb_c = dir / "rgb_c.tiff";
  std::filesystem::create_hard_link(gray, gray_b);
  std::filesystem::create_hard_link(rgb, rgb_b);
  std::filesystem::create_hard_link(rgb, rgb_c);
  EXPECT_NO_THROW(check_pack_inputs({gray, gray_b, gray}, std::nullopt, false));
  EXPECT_NO_THROW(check_pack_inputs({rgb, {}, {}}, std::nullopt, false));
  try {
    check_pack_inputs({rgb, rgb_b, rgb_c}, std::nullopt, false);
    ADD_FAILURE() << "three 16K colour sources admitted";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("MiB a pack may use"), std::string::npos) << e.what();
  }
  // Loaded straight to gray they fit; a TIFF is decoded whole first, so
  // one at a time.
  const auto three = check_pack_inputs({rgb, rgb_b, rgb_c}, std::nullopt, true);
  EXPECT_FALSE(three.side_by_side);
  // A file named in every slot is decoded once.
  EXPECT_TRUE(check_pack_inputs({rgb, rgb, rgb}, std::nullopt, true).side_by_side);
  EXPECT_THROW(check_pack_inputs({dir / "missing.tiff", {}, {}}, std::nullopt, false), ImageError);
}

// Flat 16384 x 16384 run-length files of a few megabytes: colour TGA, and
// an 8-bit BMP whose palette is colour.
std::filesystem::path flat_rle_16k(const std::filesystem::path& dir, const char* ending) {
  imgtest::Le f;
  if (std::string(ending) == ".tga") {
    f.u8(0).u8(0).u8(10).zeros(9).u16(16384).u16(16384).u8(24).u8(0);
    for (std::uint32_t packet = 0; packet < 16384u * 16384u / 128; ++packet) f.u8(0xFF).u8(30).u8(60).u8(90);
  } else {
    imgtest::Le runs;
    for (int y = 0; y < 16384; ++y) {
      for (int x = 0; x < 16384; x += 128) runs.u8(128).u8(1);
      runs.u8(0).u8(y == 16383 ? 1 : 0);
    }
    f.u8('B').u8('M').u32(0).u32(0).u32(14 + 40 + 8);
    f.u32(40).i32(16384).i32(16384).u16(1).u16(8).u32(1).u32(static_cast<std::uint32_t>(runs.size())).zeros(8).u32(2).u32(0);
    f.u8(90).u8(60).u8(30).u8(0).u8(10).u8(200).u8(100).u8(0).raw(runs.b);
  }
  const std::filesystem::path path = dir / (std::string("flat") + ending);
  imgtest::write_file(path, f.b);
  return path;
}

TEST(PackBudget, SourcesMadeGrayWhileDecodingNeedNoColourCopy) {
  imgtest::TempDir dir;
  for (const char* ending : {".tga", ".bmp"}) {
    SCOPED_TRACE(ending);
    const auto file = flat_rle_16k(dir.path(), ending);
    ASSERT_NE(probe_file(file).mode, Mode::L);
    // Held whole in colour they do not fit; straight to gray they decode
    // side by side, as three gray planes would.
    EXPECT_THROW(check_pack_inputs({file, file, file}, std::nullopt, false), ImageError);
    EXPECT_TRUE(check_pack_inputs({file, file, file}, std::nullopt, true).side_by_side);
  }
}

}  // namespace
