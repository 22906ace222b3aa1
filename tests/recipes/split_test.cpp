// "varnello-pack split": a map's channels to gray files, read back by
// Pillow and a zlib-only PNG reader, and packed again to the same samples.
#include <random>

#include "recipe_support.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

// Samples are interleaved, so one channel is every channels-th sample from c on: for RGB and c = 2
// these are samples 2, 5, 8 and so on. The image must have at least one channel, or the step would
// be zero.
std::vector<long> channel_of(const ReadBack& img, int c) {
  std::vector<long> v;
  for (std::size_t i = static_cast<std::size_t>(c); i < img.samples.size(); i += static_cast<std::size_t>(img.channels)) {
    v.push_back(img.samples[i]);
  }
  return v;
}

// A fixed seed gives the same samples on each run. The first two are overwritten with 0 and max so
// that both ends of the range occur, which needs n to be at least 2.
std::vector<int> random_samples(std::size_t n, int max, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> v(n);
  for (int& x : v) x = static_cast<int>(gen() % static_cast<unsigned>(max + 1));
  v[0] = 0, v[1] = max;
  return v;
}

TEST(Split, ThenPackGivesTheMapBackAt8And16Bits) {
  TempDir dir;
  const auto path = [&](const std::string& name) { return (dir.path() / name).string(); };
  // The width is no multiple of four, so a gray BMP row of 23 bytes is padded to 24, and a reader
  // or writer that forgot the padding would shift the rows.
  const int w = 23, h = 11;

  // 8 bits: an ORM map split by its roles and packed again.
  write_input(path("rock_ORM.png"), "RGB", w, h, random_samples(3u * w * h, 255, 1));
  // With no output pattern the files go beside the map, and its _ORM ending gives way to the role:
  // rock_ORM.png becomes rock_AO.png and so on.
  Outcome r = pack({"split", path("rock_ORM.png"), "--preset", "orm"});
  ASSERT_EQ(r.code, 0) << r.err;
  const ReadBack map8 = read_back(path("rock_ORM.png"));
  // In channel order, as the index is also the channel compared.
  const char* roles8[] = {"AO", "Roughness", "Metallic"};
  for (int c = 0; c < 3; ++c) {
    const ReadBack gray = read_back(path(std::string("rock_") + roles8[c] + ".png"));
    EXPECT_EQ(gray.channels, 1);
    EXPECT_EQ(gray.bits, 8);
    EXPECT_EQ(gray.samples, channel_of(map8, c)) << roles8[c];
  }
  r = pack({"--preset", "orm", "--ao", path("rock_AO.png"), "--roughness", path("rock_Roughness.png"), "--metallic",
            path("rock_Metallic.png"), "-o", path("back8.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_back(path("back8.png")).samples, map8.samples);
  // A split never replaces a file unasked.
  EXPECT_EQ(pack({"split", path("rock_ORM.png"), "--preset", "orm"}).code, 1);
  // The map itself is unchanged by this, so map8 still holds for the named channels further down.
  EXPECT_EQ(pack({"split", path("rock_ORM.png"), "--preset", "orm", "--force"}).code, 0);

  // 16 bits: a mask map of four 16-bit planes, split to PNG and to TIFF.
  const std::vector<std::string> planes = {path("p0.png"), path("p1.png"), path("p2.png"), path("p3.png")};
  // Each plane has its own seed, 10 to 13, so two planes swapped on the way would not compare
  // equal.
  for (std::size_t c = 0; c < 4; ++c) {
    write_input(planes[c], "I;16", w, h, random_samples(static_cast<std::size_t>(w) * h, 65535, 10u + static_cast<unsigned>(c)));
  }
  r = pack({"-r", planes[0], "-g", planes[1], "-b", planes[2], "-a", planes[3], "--depth", "16", "-o", path("m_MaskMap.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  const ReadBack map16 = read_back(path("m_MaskMap.png"));
  ASSERT_EQ(map16.bits, 16);
  for (const char* ending : {".png", ".tiff"}) {
    SCOPED_TRACE(ending);
    // With a preset, {map} is the name without its map ending: m_MaskMap gives m_Metallic and the
    // like.
    r = pack({"split", path("m_MaskMap.png"), "--preset", "hdrp-mask", "-o", std::string("{dir}/{map}_{role}") + ending});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto file = [&](const char* role) { return path(std::string("m_").append(role).append(ending)); };
    const std::string m = file("Metallic"), ao = file("AO"), d = file("Detail"), s = file("Smoothness");
    // The TIFF planes are not read here; they are checked by packing them again below, where any
    // changed sample would show in the result.
    if (std::string(ending) == ".png") {
      const ReadBack gray = read_back(ao);
      EXPECT_EQ(gray.channels, 1);
      EXPECT_EQ(gray.bits, 16);
      EXPECT_EQ(gray.samples, channel_of(map16, 1));
    }
    // The second pass writes over back16.png from the first without --force, which packing allows
    // and splitting does not.
    r = pack({"--preset", "hdrp-mask", "--metallic", m, "--ao", ao, "--detail", d, "--smoothness", s, "--depth", "16",
              "-o", path("back16.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_back(path("back16.png")).samples, map16.samples);
  }

  // Named channels, as 8-bit TGA and BMP gray.
  for (const char* ending : {".tga", ".bmp"}) {
    SCOPED_TRACE(ending);
    // Without a preset {map} keeps the whole name, hence rock_ORM-occ. Green is left out of
    // --names and must get no file.
    r = pack({"split", path("rock_ORM.png"), "--names", "r=occ,b=metal", "-o", std::string("{dir}/{map}-{role}") + ending});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto file = [&](const char* name) { return path(std::string("rock_ORM-").append(name).append(ending)); };
    EXPECT_EQ(read_back(file("occ")).samples, channel_of(map8, 0));
    EXPECT_EQ(read_back(file("metal")).samples, channel_of(map8, 2));
    EXPECT_FALSE(fs::exists(file("G")));
  }
  // Refusals: 16 bits to TGA, a channel the map lacks, JPEG.
  EXPECT_EQ(pack({"split", path("m_MaskMap.png"), "-o", "{dir}/{map}_{role}.tga"}).code, 2);
  EXPECT_EQ(pack({"split", path("rock_ORM.png"), "--names", "a=x", "-o", "{dir}/{map}_{role}.png"}).code, 1);
  EXPECT_EQ(pack({"split", path("rock_ORM.png"), "-o", "{dir}/{map}_{role}.jpg"}).code, 2);
}

}  // namespace
}  // namespace varnello::testing
