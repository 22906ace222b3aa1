// Loading from and saving to files: content decides the decoder, the ending
// the encoder; saves are atomic.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "as_nobody.h"
#include "image/codec.h"
#include "image/temporary_files.h"
#include "image/wide.h"
#include "support.h"

namespace {

using namespace varnello;
using namespace varnello::image;
using imgtest::Bytes;
using imgtest::pattern;

// A 5 x 3 truecolour PNG with 8 bits per sample. It serves as a plain valid file, and huge_png
// patches its header in place, so the chunk layout at the start matters there.
Bytes small_png() {
  return imgtest::make_png(5, 3, {PNG_COLOR_TYPE_RGB, 8}, [](int x, int y, int c) { return pattern(x, y, c); });
}

TEST(FormatForPath, EndingsAreExactAndLowerCase) {
  // Only what follows the last dot of the last path component counts, as "dir.x/a.bmp" and
  // "a.b.tiff" show.
  const std::pair<const char*, Format> ok[] = {{"a.jpg", Format::JPEG}, {"a.jpeg", Format::JPEG}, {"a.png", Format::PNG},
                                               {"dir.x/a.bmp", Format::BMP}, {"a.tga", Format::TGA}, {"a.b.tiff", Format::TIFF}};
  for (const auto& [name, format] : ok) EXPECT_EQ(format_for_path(name), format) << name;
  // The near misses each break one rule: case, the short form "tif", a further ending, no dot at
  // all, a trailing slash that leaves no file name, a dot only in the folder's name, and an ending
  // that merely begins with a known one.
  for (const char* name : {"a.PNG", "a.tif", "a.jpg.txt", "png", "a", "a.png/", "dir.png/a", ".tiffx"}) {
    EXPECT_THROW(format_for_path(name), ImageError) << name;
  }
}

TEST(Load, ContentNotNameChoosesTheDecoder) {
  imgtest::TempDir dir;
  // PNG bytes under a JPEG name: a loader that went by the ending would hand them to the wrong
  // decoder and fail here.
  imgtest::write_file(dir / "really_png.jpg", small_png());
  const Raster r = load_image(dir / "really_png.jpg");
  EXPECT_EQ(r.mode(), Mode::RGB);
  EXPECT_EQ(r.size(), (Size{5, 3}));
  EXPECT_TRUE(imgtest::pixels_match(r, pattern));
  EXPECT_EQ(probe_image(imgtest::read_bytes(dir / "really_png.jpg")).format, Format::PNG);
}

// Gives the message of the ImageError, or "loaded" when none came. That word contains neither a
// file name nor a reason from the table below, so an unexpected success fails both searches there.
// Other exceptions pass through to the test.
std::string load_error(const std::filesystem::path& p) {
  try {
    load_image(p);
  } catch (const ImageError& e) {
    return e.what();
  }
  return "loaded";
}

TEST(Load, FailuresNameTheFile) {
  imgtest::TempDir dir;
  std::filesystem::create_directory(dir / "folder.png");
  // Nothing ever writes to this pipe. A blocking open for reading would wait for a writer and hang
  // the test, so the kind of file has to be found out without such a wait.
  ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  imgtest::write_file(dir / "empty.png", Bytes{});
  // Not empty, so the refusal has to come from unrecognised content and not from the check for
  // empty files.
  imgtest::write_file(dir / "text.png", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'a', 'g', 'a', 'i', 'n',
                                              ' ', 'a', 'n', 'd', ' ', 'a', 'g', 'a', 'i', 'n'});
  const std::pair<const char*, const char*> cases[] = {
      {"missing.png", "No such file"}, {"folder.png", "not a regular file"}, {"pipe.png", "not a regular file"},
      {"empty.png", "empty"},          {"text.png", "not a JPEG, PNG"},
  };
  for (const auto& [name, reason] : cases) {
    const std::string msg = load_error(dir / name);
    EXPECT_NE(msg.find(name), std::string::npos) << msg;
    EXPECT_NE(msg.find(reason), std::string::npos) << msg;
  }
}

TEST(Load, UnsupportedModelKeepsItsTypeThroughLoad) {
  imgtest::TempDir dir;
  // Multiplying by 257 repeats an 8-bit value in both bytes of a 16-bit sample: 255 becomes 65535.
  imgtest::write_file(dir / "deep.png",
                      imgtest::make_png(4, 4, {PNG_COLOR_TYPE_GRAY, 16}, [](int x, int y, int) { return pattern(x, y, 0) * 257; }));
  // Loading puts the file's name into its messages. If that step rethrew every error as a plain
  // ImageError, callers could no longer tell an unsupported model from a broken file.
  EXPECT_THROW(load_image(dir / "deep.png"), UnsupportedModeError);
}

// One valid file of each readable kind, for the damage tests.
std::vector<std::pair<std::string, Bytes>> valid_files() {
  std::vector<std::pair<std::string, Bytes>> v;
  const Raster rgb = imgtest::rgb_pattern(23, 17);
  // These come from the program's own encoders. The entries after the loop add layouts built by
  // the test helpers: palette, LZW and tiles.
  for (Format f : {Format::JPEG, Format::PNG, Format::BMP, Format::TGA, Format::TIFF}) {
    v.push_back({"encoded " + std::to_string(static_cast<int>(f)), encode_image(rgb, f)});
  }
  // Four bits per pixel address 16 palette entries, so the mask with 15 keeps each index in range.
  v.push_back({"png palette", imgtest::make_png(23, 17, {PNG_COLOR_TYPE_PALETTE, 4, true}, [](int x, int y, int) { return pattern(x, y, 0) & 15; })});
  imgtest::TiffParams lzw{PHOTOMETRIC_RGB};
  lzw.spp = 3;
  lzw.compression = COMPRESSION_LZW;
  v.push_back({"tiff lzw", imgtest::make_tiff(23, 17, lzw, [](int x, int y, int c) { return pattern(x, y, c); })});
  imgtest::TiffParams tiles{PHOTOMETRIC_MINISBLACK};
  tiles.bits = 1;
  tiles.tiled = true;
  v.push_back({"tiff tiles", imgtest::make_tiff(23, 17, tiles, [](int x, int y, int) { return pattern(x, y, 0) & 1; })});
  return v;
}

TEST(Decode, TruncatedFilesAreImageErrors) {
  for (const auto& [name, file] : valid_files()) {
    // The last cut leaves off 30 bytes, which on a PNG takes the 12-byte IEND chunk and part of
    // what precedes it. The subtraction is unsigned, so a file added to valid_files must be at
    // least 30 bytes long.
    for (std::size_t keep : {std::size_t{0}, std::size_t{5}, std::size_t{20}, file.size() / 2, file.size() - 30}) {
      SCOPED_TRACE(name + " cut to " + std::to_string(keep));
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_THROW(decode_image(cut), ImageError);
    }
  }
}

TEST(Decode, CorruptBytesGiveAnImageOrAnImageError) {
  // Damage anywhere may still decode; it must never read out of bounds or
  // fail in any other way (the sanitizer build checks the former).
  std::mt19937 random(12345);
  for (const auto& [name, file] : valid_files()) {
    // The generator is seeded once, before both loops, so the damage repeats from run to run.
    // Adding or reordering files in valid_files changes the damage done to those after them.
    for (int round = 0; round < 150; ++round) {
      Bytes bad = file;
      // The four positions may coincide and a new byte may equal the old one, so some copies are
      // hardly damaged or not at all. That is one reason why a successful decode is accepted.
      for (int k = 0; k < 4; ++k) bad[random() % bad.size()] = static_cast<std::uint8_t>(random());
      try {
        const Raster r = decode_image(bad);
        EXPECT_FALSE(r.empty()) << name;
      } catch (const ImageError&) {
      } catch (const std::exception& e) {
        // Anything else derived from std::exception, such as std::bad_alloc from a damaged size
        // field, counts as a failure. The name and round identify the damaged copy.
        ADD_FAILURE() << name << " round " << round << ": " << e.what();
      }
    }
  }
}

// PNG and TIFF headers claiming 100000 x 100000 pixels.
Bytes huge_png() {
  // Starts from a valid PNG and changes only the size and its checksum, so nothing but the claimed
  // size is left to object to.
  Bytes png = small_png();
  // IHDR data starts at byte 16; its CRC follows the 13 data bytes.
  imgtest::Le wh;
  // 100000 is 0x000186A0, written as 00 01 86 A0, once for the width and once for the height.
  wh.u8(0).u8(1).u8(0x86).u8(0xA0).u8(0).u8(1).u8(0x86).u8(0xA0);  // big-endian 100000
  std::copy(wh.b.begin(), wh.b.end(), png.begin() + 16);
  // A PNG chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from byte 12.
  // With the old CRC a decoder could refuse the file for its checksum before it looked at the
  // size.
  const unsigned long crc = crc32(0, png.data() + 12, 17);
  // The CRC sits at 16 + 13 = 29, most significant byte first, so the shifts run 24, 16, 8, 0.
  for (int i = 0; i < 4; ++i) png[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

Bytes huge_tiff() {
  // Little-endian, one IFD of eight entries, one strip pointing at 8 bytes.
  imgtest::Le t;
  // Byte order mark, the TIFF magic number 42, the IFD's offset 8 and its entry count. The entries
  // must follow in ascending tag order, and the count must match the calls below.
  t.u8('I').u8('I').u16(42).u32(8).u16(8);
  // Each entry takes 12 bytes: tag, type, a count of one and a 4-byte value field. A SHORT (type
  // 3) fills the first two bytes of that field and needs two more as padding; a LONG (type 4)
  // fills it.
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
    t.u16(tag).u16(type).u32(1);
    if (type == 3) t.u16(value).u16(0);
    else t.u32(value);
  };
  entry(256, 4, 100000);  // width
  entry(257, 4, 100000);  // length
  entry(258, 3, 8);       // bits
  entry(259, 3, 1);       // no compression
  entry(262, 3, 1);       // min-is-black
  entry(273, 4, 200);     // strip offset
  entry(278, 4, 100000);  // rows per strip
  entry(279, 4, 8);       // strip bytes
  // The zero offset ends the chain of IFDs at 8 + 2 + 8 * 12 + 4 = 110 bytes. Another 98 zeros
  // bring the file to 208, so the strip at 200 has its 8 bytes. This needs u32 to run before
  // t.size() is read, an order C++17 guarantees.
  t.u32(0).zeros(200 + 8 - t.size());
  return t.b;
}

TEST(Decode, HugeHeadersAreRefusedWithoutDecoding) {
  for (const auto& [name, file] : {std::pair{"png", huge_png()}, std::pair{"tiff", huge_tiff()}}) {
    SCOPED_TRACE(name);
    // Probing and decoding both have to refuse the size, as a caller may use either one first.
    for (bool probe : {true, false}) {
      // The handler for UnsupportedModeError stands before the one for ImageError, so a refusal
      // with the wrong type is reported instead of passing as a general image error.
      try {
        if (probe) probe_image(file);
        else decode_image(file);
        ADD_FAILURE() << "accepted";
      } catch (const UnsupportedModeError& e) {
        ADD_FAILURE() << "size reported as a colour model: " << e.what();
      } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
      }
    }
  }
}

// ---------------------------------------------------------------- saving

// Values that JPEG keeps within a few levels.
Raster smooth_rgb(int w, int h) {
  Raster r(Mode::RGB, w, h);
  // At the 61 x 43 used below the largest value is 20 + 60 * 2 + 42 + 2 * 30 = 242, so no sample
  // wraps. A larger image could pass 255, and the jump back to 0 is a hard edge that JPEG does not
  // keep within a few levels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) r.row(y)[x * 3 + c] = static_cast<std::uint8_t>(20 + x * 2 + y + c * 30);
  return r;
}

// One file name to save under and what to expect of it. The part of the name after its dot also
// becomes the test's name.
struct SaveCase {
  const char* name;
  Format format;
  // Largest difference allowed per sample. Zero demands exact samples and also selects the harsher
  // rgb_pattern; any other value selects the smooth image.
  int tolerance;
};

class SaveRoundTrip : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveRoundTrip, WritesAndReadsBack) {
  const SaveCase& c = GetParam();
  imgtest::TempDir dir;
  // Odd width: BMP rows need padding.
  const Raster image = c.tolerance ? smooth_rgb(61, 43) : imgtest::rgb_pattern(61, 43);
  const auto path = dir / c.name;
  save_image(image, path);
  EXPECT_EQ(probe_image(imgtest::read_bytes(path)).format, c.format);
  const Raster back = load_image(path);
  ASSERT_EQ(back.mode(), Mode::RGB);
  ASSERT_EQ(back.size(), image.size());
  EXPECT_TRUE(imgtest::pixels_match(back, [&](int x, int y, int k) { return image.row(y)[x * 3 + k]; }, c.tolerance));
  // The target is the only entry left, so no temporary file outlives a successful save.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{c.name});
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveRoundTrip,
                         ::testing::Values(SaveCase{"out.jpg", Format::JPEG, 12}, SaveCase{"out.jpeg", Format::JPEG, 12},
                                           SaveCase{"out.png", Format::PNG, 0}, SaveCase{"out.bmp", Format::BMP, 0},
                                           SaveCase{"out.tga", Format::TGA, 0}, SaveCase{"out.tiff", Format::TIFF, 0}),
                         [](const auto& p) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "out.jpg" is cut to "jpg". The endings must differ, since
                           // duplicate names are refused.
                           std::string n = p.param.name;
                           return n.substr(n.find('.') + 1);
                         });

TEST(Encode, HeadersAreTheDefaultOnes) {
  const Raster image = imgtest::rgb_pattern(61, 43);

  const Bytes png = encode_image(image, Format::PNG);
  // The 8-byte signature and the chunk's length and type put the IHDR data at 16. Width and height
  // take 8 bytes, which leaves the bit depth at 24 and the colour type at 25.
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 2);  // truecolor
  // The search covers the whole file, compressed data included. The range of four characters
  // leaves out the string's terminator, which does not belong to a chunk type.
  for (const char* chunk : {"sRGB", "gAMA", "iCCP", "cHRM"}) {
    EXPECT_EQ(std::search(png.begin(), png.end(), chunk, chunk + 4), png.end()) << chunk;
  }

  const Bytes bmp = encode_image(image, Format::BMP);
  ASSERT_GE(bmp.size(), 54u);
  // The 14-byte file header and the 40-byte info header make 54, followed by 43 padded rows.
  EXPECT_EQ(bmp.size(), 54u + 184u * 43u);  // 61 * 3 padded to 184
  EXPECT_EQ(bmp[14], 40);                   // BITMAPINFOHEADER
  EXPECT_EQ(bmp[28], 24);
  EXPECT_EQ(bmp[30], 0);                    // no compression
  // The height is a signed little-endian number in bytes 22 to 25, so its sign is the top bit of
  // byte 25.
  EXPECT_LT(bmp[25], 0x80);                 // positive height: bottom-up

  const Bytes tga = encode_image(image, Format::TGA);
  // Image type 2 is uncompressed truecolour; byte 16 holds the bits per pixel.
  EXPECT_EQ(tga[2], 2);
  EXPECT_EQ(tga[16], 24);

  const Bytes jpg = encode_image(image, Format::JPEG);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = -1, cs = -1;
  ASSERT_EQ(tjDecompressHeader3(tj, jpg.data(), jpg.size(), &w, &h, &sub, &cs), 0);
  tjDestroy(tj);
  EXPECT_EQ(sub, TJSAMP_420);
  EXPECT_EQ(cs, TJCS_YCbCr);

  const Bytes tif = encode_image(image, Format::TIFF);
  imgtest::TempDir dir;
  // TIFFOpen takes a path, so the encoded bytes go through a file first.
  imgtest::write_file(dir / "t.tiff", tif);
  TIFF* t = TIFFOpen((dir / "t.tiff").c_str(), "r");
  ASSERT_NE(t, nullptr);
  // TIFFGetField is variadic and the compiler cannot check its pointers. These four tags are
  // stored as 16-bit values, so the variables must be exactly that wide.
  std::uint16_t bits = 0, spp = 0, comp = 0, photo = 0;
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
  TIFFClose(t);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(comp, COMPRESSION_NONE);
  EXPECT_EQ(photo, PHOTOMETRIC_RGB);
}

TEST(Encode, OnlyRgbIsAccepted) {
  for (Mode m : {Mode::L, Mode::RGBA, Mode::P}) {
    const Raster r(m, 4, 4);
    EXPECT_THROW(encode_image(r, Format::PNG), ImageError);
  }
  // A default-constructed raster has no pixels and has to be refused as well, not written as an
  // empty file.
  EXPECT_THROW(encode_image(Raster{}, Format::PNG), ImageError);
}

TEST(Save, FileGetsUmaskPermissions) {
  imgtest::TempDir dir;
  // With this mask a new file gets 0666 & ~027 = 0640. A temporary file created as 0600 and merely
  // renamed would fail the check.
  const mode_t old = umask(027);
  save_image(imgtest::rgb_pattern(3, 3), dir / "perm.png");
  // The mask belongs to the whole process, so it is put back before the assertions, which may
  // leave the test early.
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir / "perm.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Save, ReplacesAnExistingFile) {
  imgtest::TempDir dir;
  imgtest::write_file(dir / "out.png", Bytes{'o', 'l', 'd'});
  save_image(imgtest::rgb_pattern(3, 3), dir / "out.png");
  EXPECT_EQ(load_image(dir / "out.png").size(), (Size{3, 3}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(Save, TheLongestFileNameStillSaves) {
  imgtest::TempDir dir;
  // With the name already at the limit, a temporary name made by adding to the whole target name
  // would be too long to create.
  const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, the most a name may have
  save_image(imgtest::rgb_pattern(3, 3), dir / name);
  EXPECT_EQ(load_image(dir / name).size(), (Size{3, 3}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

TEST(Save, FailuresLeaveEverythingAsItWas) {
  imgtest::TempDir dir;
  const Bytes old{'k', 'e', 'e', 'p'};
  imgtest::write_file(dir / "keep.png", old);
  std::filesystem::create_directory(dir / "taken.png");
  // A file inside keeps the folder from being empty, so removing or replacing it would show up as
  // lost content.
  imgtest::write_file(dir / "taken.png" / "inside", old);
  const Raster good = imgtest::rgb_pattern(5, 5);
  const Raster gray(Mode::L, 5, 5);

  // The image is held by reference, so the rasters must outlive the table.
  struct Case {
    const char* name;
    const Raster& image;
    std::filesystem::path path;
  } cases[] = {
      {"missing folder", good, dir / "no" / "such.png"},
      {"target is a directory", good, dir / "taken.png"},
      {"image cannot be encoded", gray, dir / "keep.png"},
      {"ending not accepted", good, dir / "keep.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      save_image(c.image, c.path);
      ADD_FAILURE() << "saved";
    } catch (const ImageError& e) {
      // Each message has to name the target itself, "such.png" for the missing folder, whatever
      // step failed.
      EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos) << e.what();
    }
    // Checked after every case: no temporary file, no "keep.gif" and no "no" folder may appear.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"keep.png", "taken.png"}));
    EXPECT_EQ(imgtest::read_bytes(dir / "keep.png"), old);
    EXPECT_EQ(imgtest::read_bytes(dir / "taken.png" / "inside"), old);
  }
}

// A limit on the size of files this process may write, for its lifetime:
// writes past it fail with EFBIG, as on a disk that fills up mid-write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The default action of SIGXFSZ ends the process. It is ignored before the limit drops, so
    // that a write past the limit returns EFBIG instead.
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise the
    // soft one again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Undone in reverse order: the limit is lifted while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  // A copy would restore the old settings when it is destroyed, while the original still needs the
  // limit.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

// A PNG goes to its temporary file piece by piece while it is encoded; a
// write failing part-way stops the encoding, removes the temporary file and
// leaves the old file, for every format.
TEST(Save, AWriteFailingPartWayLeavesTheOldFile) {
  imgtest::TempDir dir;
  Raster noise(Mode::RGB, 1024, 1024);  // 3 MiB that do not compress
  std::mt19937 random(7);
  // Random bytes keep the PNG close to 3 MiB too, far above the 256 KiB limit. A smooth image
  // could compress below it and be saved without an error.
  for (std::size_t i = 0; i < noise.byte_size(); ++i) noise.data()[i] = static_cast<std::uint8_t>(random());
  const Bytes old{'k', 'e', 'e', 'p'};
  for (const char* name : {"out.png", "out.bmp", "out.tiff"}) {
    SCOPED_TRACE(name);
    imgtest::write_file(dir / name, old);
    // Stays empty if the save succeeds, and then both searches below fail.
    std::string error;
    {
      // The limit holds for the inner block only, so the test's own writes and the next round run
      // without it.
      const FileSizeLimit limit(256 << 10);
      try {
        save_image(noise, dir / name);
      } catch (const ImageError& e) {
        error = e.what();
      }
    }
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_EQ(imgtest::read_bytes(dir / name), old);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.bmp", "out.png", "out.tiff"}));
}

// RGBA and 16-bit maps go to their temporary file piece by piece as RGB
// images do: the bytes are those of the whole encoding, and a write failing
// part-way leaves the old file and no temporary one.
TEST(Save, PackedMapsGoToTheFileAsTheyAreEncoded) {
  imgtest::TempDir dir;
  std::mt19937 random(11);
  Raster rgba(Mode::RGBA, 1024, 1024);  // 4 MiB that do not compress
  for (std::size_t i = 0; i < rgba.byte_size(); ++i) rgba.data()[i] = static_cast<std::uint8_t>(random());
  // Their samples take 700 * 600 * 3 * 2 = 2520000 and 600 * 500 * 4 * 2 = 2400000 bytes; being
  // random, they stay well above the 256 KiB limit when compressed.
  engine::WideImage rgb16({700, 600}, 3), rgba16({600, 500}, 4);
  for (auto* wide : {&rgb16, &rgba16}) {
    for (std::uint16_t& v : wide->samples) v = static_cast<std::uint16_t>(random());
  }
  struct Case {
    const char* name;
    engine::Packed packed;
    Bytes whole;
  };
  // The clone leaves rgba with its own pixels, which encode_rgba reads in the same entry.
  Case cases[] = {{"RGBA", rgba.clone(), encode_rgba(rgba, Format::PNG)},
                  {"RGB 16-bit", rgb16, encode_wide(rgb16, Format::PNG)},
                  {"RGBA 16-bit", rgba16, encode_wide(rgba16, Format::PNG)}};
  const Bytes old{'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_packed(c.packed, dir / "map.png");
    EXPECT_EQ(imgtest::read_bytes(dir / "map.png"), c.whole);
    // The first save left a good image here. Known old content takes its place, so the failing
    // save below can be seen to change nothing.
    imgtest::write_file(dir / "map.png", old);
    std::string error;
    {
      const FileSizeLimit limit(256 << 10);
      try {
        save_packed(c.packed, dir / "map.png");
      } catch (const ImageError& e) {
        error = e.what();
      }
    }
    EXPECT_NE(error.find("map.png"), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_EQ(imgtest::read_bytes(dir / "map.png"), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"map.png"});
  }
}

// Hidden temporary files anywhere below dir.
std::vector<std::string> temporaries(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  // The search goes into subfolders because a save through a link may put its temporary file
  // beside the link or beside the file it leads to.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".tmp")) found.push_back(e.path().string());
  }
  return found;
}

TEST(Save, SymbolicLinksAreFollowedAndStayLinks) {
  imgtest::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir / "assets");
  imgtest::write_file(dir / "assets" / "real.png", Bytes{'o', 'l', 'd'});
  struct Case {
    const char* name;
    const char* link;
    // The link's text exactly as created. A relative one is resolved from the folder the link is
    // in, so "real.png" in assets/inner.png means assets/real.png.
    fs::path points_to;
    fs::path written;  // the file that must get the image
  } cases[] = {
      {"relative link", "rel.png", "assets/real.png", dir / "assets" / "real.png"},
      {"absolute link", "abs.png", dir / "assets" / "real.png", dir / "assets" / "real.png"},
      {"link to a link", "chain.png", "rel.png", dir / "assets" / "real.png"},
      {"link into a folder, relative to it", "assets/inner.png", "real.png", dir / "assets" / "real.png"},
      {"dangling link", "new.png", "assets/made.png", dir / "assets" / "made.png"},
  };
  // The order matters: "chain.png" points to "rel.png", which the first case creates.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_symlink(c.points_to, dir / c.link);
    // Put back for every case, so the size check below cannot pass on an image saved by an earlier
    // one.
    imgtest::write_file(dir / "assets" / "real.png", Bytes{'o', 'l', 'd'});
    save_image(imgtest::rgb_pattern(3, 3), dir / c.link);
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
    // A save that renamed its file over the link, or created the link anew, would lose the link or
    // change this text.
    EXPECT_EQ(fs::read_symlink(dir / c.link), c.points_to);
    EXPECT_EQ(load_image(c.written).size(), (Size{3, 3}));
    EXPECT_TRUE(temporaries(dir.path()).empty());
  }
  // Links that lead nowhere a file can be are refused, and left alone.
  fs::create_symlink("loop_b.png", dir / "loop_a.png");
  // Each link names the other, so following them never ends and the save has to give up with an
  // error.
  fs::create_symlink("loop_a.png", dir / "loop_b.png");
  EXPECT_THROW(save_image(imgtest::rgb_pattern(3, 3), dir / "loop_a.png"), ImageError);
  EXPECT_TRUE(fs::is_symlink(dir / "loop_a.png"));
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(Save, ReplacedFileKeepsItsPermissionBits) {
  imgtest::TempDir dir;
  const mode_t old_umask = umask(022);
  // With umask 022 a newly created file could not get the group write bit of 02775, so the bits
  // have to be set explicitly. 0444 shows that a read-only file is still replaced, since a rename
  // needs write permission on the folder and not on the file.
  for (const mode_t mode : {0600u, 0640u, 0755u, 0444u, 02775u}) {
    SCOPED_TRACE(mode);
    imgtest::write_file(dir / "out.png", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir / "out.png").c_str(), mode), 0);
    save_image(imgtest::rgb_pattern(3, 3), dir / "out.png");
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(load_image(dir / "out.png").size(), (Size{3, 3}));
  }
  umask(old_umask);
}

TEST(Save, RootKeepsTheReplacedFilesOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  imgtest::TempDir dir;
  imgtest::write_file(dir / "out.png", Bytes{'o', 'l', 'd'});
  // Without extra work the replacement would belong to root, who creates it, so the owner and
  // group must differ from root's for the check to mean anything.
  ASSERT_EQ(chown((dir / "out.png").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / "out.png").c_str(), 0664), 0);
  save_image(imgtest::rgb_pattern(3, 3), dir / "out.png");
  struct stat st {};
  ASSERT_EQ(stat((dir / "out.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

using varnello::testing::AsNobody;

// A file the user may write, in a folder the user may not: no temporary
// file can be made, so the file is rewritten where it is (same inode, the
// old, longer content gone). A file the user may not write either is
// refused and stays as it was.
TEST(Save, WritableFileInALockedFolderIsRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  imgtest::TempDir dir;
  namespace fs = std::filesystem;
  // Root owns the folder, and others may enter and list it but not create files in it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // The new BMP has only 54 + 4 * 16 = 118 bytes, so a rewrite that did not shorten the file would
  // leave old bytes at its end.
  const Bytes old(100000, 'x');
  const Raster image = imgtest::rgb_pattern(5, 4);
  const Bytes encoded = encode_image(image, Format::BMP);
  // Others may write the file with 0666 but not with 0644, so one loop covers both the rewrite and
  // the refusal.
  for (const mode_t mode : {0666u, 0644u}) {
    SCOPED_TRACE(mode);
    const fs::path target = dir / "out.bmp";
    imgtest::write_file(target, old);
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    std::string error;
    {
      // Only the save runs as the other user; setting up and checking the file stay with root.
      const AsNobody nobody;
      try {
        save_image(image, target);
      } catch (const ImageError& e) {
        error = e.what();
      }
    }
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // A rename would bring in a new inode, so an equal number shows that the file was written in
    // place or not at all.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, mode);
    if (mode == 0666u) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(imgtest::read_bytes(target), encoded);
    } else {
      EXPECT_NE(error.find("out.bmp"), std::string::npos) << error;
      EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
      EXPECT_EQ(imgtest::read_bytes(target), old);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bmp"});
  }
}

// In place and too big for the disk: the room is claimed before the first
// byte is overwritten, so the old file stays whole and the failure says why.
TEST(Save, InPlaceRewriteThatCannotFitLeavesTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk and act as another user";
  imgtest::TempDir dir;
  namespace fs = std::filesystem;
  // The other user must be able to pass through this folder to reach the disk mounted in it.
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  // Mode 0755 keeps the other user from creating a temporary file on the disk, which leads the
  // save to the in-place rewrite. The disk holds 1 MiB.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  const fs::path target = disk / "out.bmp";
  const Bytes old(1000, 'o');
  imgtest::write_file(target, old);
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  std::string error;
  {
    const AsNobody nobody;
    try {
      // The BMP needs 1024 * 3072 + 54 = 3145782 bytes, about three times what the disk holds.
      save_image(imgtest::rgb_pattern(1024, 1024), target);  // 3 MiB as BMP
    } catch (const ImageError& e) {
      error = e.what();
    }
  }
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  // The old file was not touched, so the message must not suggest that it was.
  EXPECT_EQ(error.find("may be damaged"), std::string::npos) << error;
  EXPECT_EQ(imgtest::read_bytes(target), old);
  // Detaching takes the disk out of the tree even if something still uses it. This has to come
  // before dir is destroyed, or the mount would be in the way of removing the folder.
  umount2(disk.c_str(), MNT_DETACH);
}

// Temporary files of saves running at once on many threads (a batch on a
// machine with many cores): a terminating signal removes every one, and the
// process still ends by that signal.
TEST(TemporaryFiles, ASignalRemovesEveryRegisteredFile) {
  imgtest::TempDir dir;
  constexpr int FILES = 64;
  // The signal ends the process that gets it, so a child takes it and the parent examines what is
  // left.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Starts from the default action whatever the test runner had set, so that death by SIGTERM is
    // the expected end.
    signal(SIGTERM, SIG_DFL);
    remove_temporaries_on_signals();
    // Holds every registration until the signal arrives.
    std::vector<std::unique_ptr<detail::TemporaryRegistration>> registered;
    for (int i = 0; i < FILES; ++i) {
      const std::filesystem::path file = dir / (".out" + std::to_string(i) + ".png.abcdefgh.tmp");
      // Registered before the file is written, so at no moment does a file exist that the handler
      // does not know of.
      registered.push_back(std::make_unique<detail::TemporaryRegistration>(file.c_str()));
      imgtest::write_file(file, Bytes{'p'});
    }
    raise(SIGTERM);
    // Reached only if the signal did not end the child. The normal exit then fails WIFSIGNALED in
    // the parent, and _exit runs no destructors, so the child does not remove the shared folder
    // itself.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // A process killed by a signal runs no destructors, so an empty folder is the handler's work.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Saves going on on other threads when a terminating signal arrives: the
// handler, on whichever thread, leaves no temporary file behind, not even
// one a thread was creating at that moment. Repeated, as the moment is
// a race.
TEST(TemporaryFiles, ASignalDuringSavesOnOtherThreadsLeavesNoneBehind) {
  constexpr int RUNS = 30, THREADS = 6;
  const Raster small = imgtest::rgb_pattern(4, 4);
  for (int run = 0; run < RUNS; ++run) {
    imgtest::TempDir dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGTERM, SIG_DFL);
      remove_temporaries_on_signals();
      // Counts finished attempts, failed ones included. The signal is sent after 6, 12, 18 or 24
      // of them, depending on run % 4, to vary the moment it strikes.
      std::atomic<int> saves{0};
      for (int t = 0; t < THREADS; ++t) {
        // The threads run until the process ends and use its locals by reference, which is sound
        // because the main thread never leaves this block. t is copied, as the loop changes it.
        std::thread([&, t] {
          const std::filesystem::path target = dir / ("out" + std::to_string(t) + ".bmp");
          for (;;) {
            try {
              save_image(small, target);
            } catch (const ImageError&) {
              // Its file removed by the handler before the rename.
            }
            saves.fetch_add(1);
          }
        }).detach();
      }
      while (saves.load() < THREADS * (1 + run % 4)) std::this_thread::yield();
      // Unlike raise, which signals the calling thread, kill addresses the process, so the handler
      // may run on a saving thread.
      kill(getpid(), SIGTERM);
      // Another thread may take the signal, so this one must wait and not return, which would
      // destroy what the others use.
      for (;;) pause();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Finished "out0.bmp" and the like may remain; only temporary files may not.
    for (const std::string& name : dir.entries()) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << "run " << run << " left " << name;
    }
  }
}

// Noise, so the files stay larger than the start a probe may read alone.
unsigned noise(int x, int y, int c) {
  // Large odd multipliers, with unsigned arithmetic that wraps, make neighbouring samples differ
  // widely. The result depends only on the coordinates, so the files are the same in every run.
  unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^ static_cast<unsigned>(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// What probe_input tells from a file's header is what load_input gives,
// for files much larger than their header, wide or not, whichever the
// format's probe reads.
TEST(ProbeInput, AgreesWithTheLoadedFile) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const auto tiff = [](int bits, int spp) {
    // One sample per pixel is greyscale and three are RGB; the photometric tag has to agree with
    // spp.
    imgtest::TiffParams p{static_cast<std::uint16_t>(spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)};
    p.bits = bits;
    p.spp = spp;
    return imgtest::make_tiff(128, 96, p, noise);
  };
  const Case cases[] = {
      {"gray8.png", imgtest::make_png(128, 96, {PNG_COLOR_TYPE_GRAY, 8}, noise)},
      {"gray16.png", imgtest::make_png(128, 96, {PNG_COLOR_TYPE_GRAY, 16}, noise)},
      {"rgb8.png", imgtest::make_png(128, 96, {PNG_COLOR_TYPE_RGB, 8}, noise)},
      {"rgba16.png", imgtest::make_png(128, 96, {PNG_COLOR_TYPE_RGB_ALPHA, 16}, noise)},
      {"gray8.tiff", tiff(8, 1)},
      {"rgb16.tiff", tiff(16, 3)},
  };
  imgtest::TempDir dir;
  for (const Case& c : cases) {
    // The smallest images hold 128 * 96 = 12288 bytes of samples that hardly compress, so all stay
    // above this bound. A smaller file might be read whole by the probe and would then test
    // nothing about reading the header alone.
    ASSERT_GT(c.bytes.size(), std::size_t{8192}) << c.name;
    imgtest::write_file(dir / c.name, c.bytes);
    const InputInfo info = probe_input(dir / c.name);
    const engine::Input loaded = load_input(dir / c.name);
    if (const auto* raster = std::get_if<Raster>(&loaded)) {
      EXPECT_EQ(info.size, raster->size()) << c.name;
      EXPECT_EQ(info.channels, raster->channels()) << c.name;
      EXPECT_EQ(info.bytes_per_sample, 1) << c.name;
    } else {
      // If load_input gave some third kind, std::get would throw and fail the test.
      const auto& wide = std::get<engine::WideImage>(loaded);
      EXPECT_EQ(info.size, wide.size) << c.name;
      EXPECT_EQ(info.channels, wide.channels) << c.name;
      EXPECT_EQ(info.bytes_per_sample, 2) << c.name;
    }
    // Agreement alone would also hold if both sides made the same mistake, such as swapping width
    // and height, so the true size is checked too.
    EXPECT_EQ(info.size, (Size{128, 96})) << c.name;
  }
}

// Files past the size that is read are mapped instead: both give the
// decoder the file's bytes.
TEST(LoadInput, LargeFilesDecodeAsTheirBytesDo) {
  imgtest::TempDir dir;
  // 2100 * 2100 = 4410000 bytes of noise, just above the 4194304 checked next. A compressible
  // image of this size would give a much smaller file.
  const Bytes large = imgtest::make_png(2100, 2100, {PNG_COLOR_TYPE_GRAY, 8}, noise);
  ASSERT_GT(large.size(), std::size_t{4} << 20);
  imgtest::write_file(dir / "large.png", large);
  const Raster expected = decode_image(large);
  // For an 8-bit grey file both loaders must give the same pixels.
  for (const engine::Input& loaded : {load_input(dir / "large.png"), load_gray_input(dir / "large.png")}) {
    const Raster& r = std::get<Raster>(loaded);
    // Must stop the test on a mismatch: the comparison below reads r.byte_size() bytes from
    // expected as well.
    ASSERT_EQ(r.size(), expected.size());
    EXPECT_TRUE(std::equal(r.data(), r.data() + r.byte_size(), expected.data()));
  }
}

}  // namespace
