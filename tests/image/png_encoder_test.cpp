// The parallel PNG encoder, checked against independent decoders (libpng,
// Pillow, pngcheck) and against libpng's own output size.
#include "image/png_encoder.h"
#include "libpng_reference.h"
#include "platform/process.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using varnello::Mode;
using varnello::Raster;
using varnello::image::encode_png_parallel;
using varnello::image::PngEncodeOptions;

// Smooth variation plus per-pixel grain, like a scanned or painted texture:
// every filter type wins somewhere, and the data is neither trivial nor noise.
Raster texture(Mode mode, int w, int h, unsigned seed = 1) {
  Raster image(mode, w, h);
  const int ch = image.channels();
  // The multiplier is odd, so two different seeds never start from the same 32-bit state, and each
  // call with its own seed gets its own grain. The arithmetic wraps on purpose.
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < ch; ++c) {
        state = state * 1664525u + 1013904223u;
        // The waves stay within 110 ± 60 ± 30, that is 20 to 200, and the channel number shifts
        // their phase so the channels differ. With the grain added the value lies within 12 to
        // 207, so the clamp only matters if these amplitudes are raised.
        const double smooth = 110.0 + 60.0 * std::sin(x * 0.031 + c) * std::cos(y * 0.023 - c) +
                              30.0 * std::sin((x + y) * 0.11);
        // The top four bits give 0 to 15, shifted here to -8 to 7. The high bits are taken because
        // the low bits of such a generator repeat after very short cycles.
        const int grain = static_cast<int>(state >> 28) - 8;
        row[x * ch + c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(smooth) + grain, 0, 255));
      }
    }
  }
  return image;
}

// The pixels count only when ok is true: a read that fails halfway leaves the size and a buffer
// already set. The error then holds libpng's message.
struct Decoded {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads through libpng's simplified API in two steps: the header first, which gives the size, then
// the pixels in the format that mode asks for. libpng converts when the file's own colour type
// differs, so equal pixels here do not prove that the file was stored in that colour type; the
// mode Pillow prints does that.
Decoded decode_with_libpng(const std::vector<std::uint8_t>& png, Mode mode) {
  png_image img;
  // libpng wants the struct zeroed and its version set before the first call; without them the
  // begin call refuses to read.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    d.error = img.message;
    return d;
  }
  // The format has to be set between the two calls: PNG_IMAGE_SIZE below computes the buffer from
  // it, and the second call writes by it.
  img.format = mode == Mode::L ? PNG_FORMAT_GRAY : mode == Mode::LA ? PNG_FORMAT_GA
               : mode == Mode::RGB ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  d.width = static_cast<int>(img.width);
  d.height = static_cast<int>(img.height);
  d.pixels.resize(PNG_IMAGE_SIZE(img));
  // A stride of 0 means rows packed without padding, which is what PNG_IMAGE_SIZE counted and what
  // the byte comparison with a Raster needs.
  if (!png_image_finish_read(&img, nullptr, d.pixels.data(), 0, nullptr)) {
    d.error = img.message;
    png_image_free(&img);
    return d;
  }
  d.ok = true;
  return d;
}


struct Case {
  Mode mode;
  int width;
  int height;
  std::size_t piece_bytes;  // small values cut the stream every row or two
};

// The order matters: the Pillow test names its files by index and matches the printed lines to
// these entries one by one. The piece sizes are picked against the row sizes. A row of 97 RGB
// pixels is 291 bytes, just under its 300; a row of 513 is 1539, so 4096 holds fewer than three,
// and 32 KiB reaches back over about eight such pieces.
const Case cases[] = {
    {Mode::RGB, 1, 1, 2u << 20},      {Mode::L, 1, 1, 2u << 20},     {Mode::RGBA, 1, 1, 1},
    {Mode::RGB, 2, 3, 1},             {Mode::LA, 7, 5, 8},           {Mode::L, 333, 1, 2u << 20},
    {Mode::L, 1, 300, 1},             {Mode::RGB, 97, 61, 300},      {Mode::RGBA, 131, 77, 5000},
    // Rows wider than the 32 KiB window, and pieces of several rows.
    {Mode::RGB, 12001, 9, 1},         {Mode::L, 40000, 4, 50000},
    // Many pieces whose 32 KiB priming spans several earlier pieces.
    {Mode::RGB, 513, 700, 4096},      {Mode::L, 1023, 1025, 100000},
};

std::string describe(const Case& c) {
  std::ostringstream s;
  s << varnello::mode_name(c.mode) << " " << c.width << "x" << c.height << " pieces of " << c.piece_bytes;
  return s.str();
}

TEST(PngEncoder, LibpngDecodesEveryPixel) {
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    const Raster image = texture(c.mode, c.width, c.height);
    const auto png = encode_png_parallel(image, {.piece_bytes = c.piece_bytes, .threads = 4});
    const Decoded d = decode_with_libpng(png, c.mode);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    // Must stop the test when the sizes differ, since the memcmp below reads byte_size() bytes
    // from both buffers.
    ASSERT_EQ(d.pixels.size(), image.byte_size());
    EXPECT_EQ(std::memcmp(d.pixels.data(), image.data(), image.byte_size()), 0);
  }
}

// Writes every case to disk first, as a PNG beside its raw pixels, then runs pngcheck once per
// file and Pillow once for all of them. The thread count is left at its default here.
TEST(PngEncoder, PngcheckAndPillowAcceptTheFiles) {
  imgtest::TempDir dir;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Raster image = texture(c.mode, c.width, c.height, static_cast<unsigned>(i) + 7);
    // A path without an extension: both files are derived from it, and the Python script adds the
    // same two endings.
    const std::string name = (dir / std::to_string(i)).string();
    const auto png = encode_png_parallel(image, {.piece_bytes = c.piece_bytes});
    imgtest::write_file(name + ".png", png);
    imgtest::write_file(name + ".raw", image.bytes());
    args.push_back(name);
  }
  if (varnello::platform::find_program("pngcheck")) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      SCOPED_TRACE(describe(cases[i]));
      const auto check = varnello::platform::run_process("pngcheck", {"-q", args[i] + ".png"},
                                                         varnello::platform::Output::Capture);
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
  }
  // The skip leaves the test at once, so it has to come after the pngcheck part, which can run
  // without Pillow.
  if (!imgtest::have_pillow()) GTEST_SKIP() << "no Pillow";
  // Prints one line per path in argument order: mode, width, height, and whether the pixels equal
  // the raw file. Image.open reads lazily, so load() is what forces the whole stream to be
  // decoded.
  constexpr const char* reader = R"(
import sys
from PIL import Image
for base in sys.argv[1:]:
    im = Image.open(base + ".png"); im.load()
    same = im.tobytes() == open(base + ".raw", "rb").read()
    print(im.mode, im.size[0], im.size[1], same)
)";
  std::istringstream got(imgtest::run_pillow(reader, args));
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    // Set afresh for each case, so if the script printed too few lines the reads leave empty
    // strings and zeros, and the checks fail instead of seeing the previous case's values.
    std::string mode, same;
    int w = 0, h = 0;
    got >> mode >> w >> h >> same;
    EXPECT_EQ(mode, varnello::mode_name(c.mode));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(same, "True");
  }
}

// Compares whole files, not decoded pixels. The image is 400 rows of 900 bytes, 360000 in all, so
// pieces of about 20000 bytes make some 18 of them, more than the largest thread count. The piece
// size must be equal on both sides, as only the threads may vary.
TEST(PngEncoder, OutputDoesNotDependOnThreadCount) {
  const Raster image = texture(Mode::RGB, 300, 400, 3);
  const auto one = encode_png_parallel(image, {.piece_bytes = 20000, .threads = 1});
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(encode_png_parallel(image, {.piece_bytes = 20000, .threads = threads}), one);
  }
}

// An image's rows made on demand from a Raster, never held: what a merge
// feeding the encoder looks like to it. Asks out of range are counted.
class MadeRows final : public varnello::engine::RowSource {
 public:
  // Keeps a reference only, so the Raster must outlive this object.
  explicit MadeRows(const Raster& image) : image_(image) {}
  Mode mode() const override { return image_.mode(); }
  varnello::Size size() const override { return image_.size(); }
  // The range is half open, y0 included and y1 not. A bad ask is counted and leaves out untouched,
  // so nothing outside the image is read. Tasks may call this from several threads at once; it
  // only reads the Raster, and the counter is atomic.
  void rows(int y0, int y1, std::uint8_t* out) const override {
    if (y0 < 0 || y1 > image_.height() || y0 >= y1) {
      ++bad_asks;
      return;
    }
    // One copy covers all the rows because it takes them to lie back to back, row_bytes() apart.
    std::memcpy(out, image_.row(y0), image_.row_bytes() * static_cast<std::size_t>(y1 - y0));
  }
  mutable std::atomic<int> bad_asks{0};

 private:
  const Raster& image_;
};

// Collects what a sink is given into one file. The bytes are copied within the call, so the span
// need not outlive it, and the append takes no lock, so it relies on the sink being called by one
// thread at a time.
std::vector<std::uint8_t> gathered(const std::function<void(const varnello::image::PngSink&)>& encode) {
  std::vector<std::uint8_t> png;
  encode([&png](std::span<const std::uint8_t> bytes) { png.insert(png.end(), bytes.begin(), bytes.end()); });
  return png;
}

// Rows made piece by piece inside the pieces' tasks give the file held rows
// give, at every thread count and every cut of the stream.
TEST(PngEncoder, MadeRowsGiveTheFileHeldRowsGive) {
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    const Raster image = texture(c.mode, c.width, c.height, 9);
    const auto held = encode_png_parallel(image, {.piece_bytes = c.piece_bytes, .threads = 1});
    const MadeRows made(image);
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      const PngEncodeOptions options{.piece_bytes = c.piece_bytes, .threads = threads};
      EXPECT_EQ(gathered([&](const auto& sink) { encode_png_parallel(made, sink, options); }), held);
    }
    // Checked once after all four thread counts, because they share the one source and its counter
    // adds up over them.
    EXPECT_EQ(made.bad_asks, 0);
  }
}

// 16-bit rows made by a fill (as a byte swap per piece does) give the file
// that the same rows held give.
TEST(PngEncoder, MadeSixteenBitRowsGiveTheFileHeldRowsGive) {
  using varnello::image::PngRows;
  using varnello::image::PngRowSource;
  struct Wide {
    int width, height;
    std::size_t bpp;
    std::uint8_t color_type;
    std::size_t piece_bytes;
  };
  // Colour type 6 is RGBA, four samples of two bytes, hence 8 bytes a pixel; type 2 is RGB, hence
  // 6. A row of 6001 pixels is 36006 bytes, wider than the 32 KiB window, and the last image,
  // 360000 bytes, is smaller than its piece size.
  for (const Wide& w : {Wide{97, 61, 8, 6, 3000}, Wide{6001, 5, 6, 2, 1}, Wide{300, 200, 6, 2, 2u << 20}}) {
    SCOPED_TRACE(::testing::Message() << w.width << "x" << w.height << " bpp " << w.bpp);
    // A grey raster bpp times as wide supplies the bytes, each pair standing for one sample. Byte
    // order does not matter here, since the held and the made rows use the same bytes.
    const Raster bytes = texture(Mode::L, static_cast<int>(w.width * w.bpp), w.height, 4);
    const PngRows rows{bytes.data(), w.width, w.height, bytes.row_bytes(), w.bpp, 16, w.color_type};
    const auto held = encode_png_parallel(rows, {.piece_bytes = w.piece_bytes, .threads = 1});
    PngRows layout = rows;
    // With no data pointer, the fill function is the only place the rows can come from.
    layout.data = nullptr;
    const PngRowSource made{layout, [&](int y0, int y1, std::uint8_t* out) {
                              std::memcpy(out, bytes.row(y0), bytes.row_bytes() * static_cast<std::size_t>(y1 - y0));
                            }};
    for (int threads : {1, 3}) {
      const PngEncodeOptions options{.piece_bytes = w.piece_bytes, .threads = threads};
      EXPECT_EQ(gathered([&](const auto& sink) { encode_png_parallel(made, sink, options); }), held) << threads;
    }
  }
}

// What making the rows throws ends the encoding and comes out of it, with
// nothing handed over past the pieces already done.
TEST(PngEncoder, AFailureMakingRowsEndsTheEncoding) {
  const Raster image = texture(Mode::RGB, 300, 400, 3);
  struct Broken : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<int> asks{0};
    const varnello::image::PngRowSource failing{
        {nullptr, image.width(), image.height(), image.row_bytes(), 3, 8, 2}, [&](int y0, int y1, std::uint8_t* out) {
          // Fails for every ask reaching past row 200 of 400, so only the first half of the image
          // can ever be made. The counter is atomic because several tasks may get here together.
          if (y1 > 200) {
            ++asks;
            throw Broken("no rows");
          }
          std::memcpy(out, image.row(y0), image.row_bytes() * static_cast<std::size_t>(y1 - y0));
        }};
    std::size_t handed = 0;
    EXPECT_THROW(encode_png_parallel(
                     failing, [&](std::span<const std::uint8_t> bytes) { handed += bytes.size(); },
                     {.piece_bytes = 20000, .threads = threads}),
                 Broken);
    EXPECT_GT(asks, 0);
    const auto whole = encode_png_parallel(image, {.piece_bytes = 20000, .threads = 1});
    // At most half of the rows could be encoded, so the bytes handed over should come to about
    // half the file; three quarters leaves room for rows that compress unevenly.
    EXPECT_LT(handed, whole.size() * 3 / 4);
  }
}

TEST(PngEncoder, CompressesAsWellAsLibpng) {
  // Pieces of 256 KiB cut a 3 MiB image a dozen times; unprimed pieces
  // would lose matches at every cut.
  const Raster image = texture(Mode::RGB, 1024, 1024, 5);
  const auto ours = encode_png_parallel(image, {.piece_bytes = 256u << 10});
  const auto theirs = varnello::testing::encode_with_libpng(image);
  // An empty result means the reference encoding failed; the size limit below would then be 0 and
  // blame the wrong encoder.
  ASSERT_FALSE(theirs.empty());
  EXPECT_LE(static_cast<double>(ours.size()), 1.01 * static_cast<double>(theirs.size()))
      << "ours " << ours.size() << ", libpng " << theirs.size();
}

// Every way of deflating the pieces, including libdeflate's whole-piece
// streams joined by clearing their final-block bit, must give one valid zlib
// stream: cuts after every row and inside long rows, flat rows (long
// matches, blocks ending anywhere in a byte) and grain.
TEST(PngEncoder, EveryDeflateEffortGivesOneValidStream) {
  using Library = varnello::image::DeflateEffort::Library;
  using Strategy = varnello::image::DeflateEffort::Strategy;
  const varnello::image::DeflateEffort efforts[] = {
      {},
      {.library = Library::Zlib, .level = 4},  // with the tuned chain and hash
      {.library = Library::Zlib, .level = 1, .strategy = Strategy::Default, .chain = 0, .mem_level = 8},
      {.library = Library::Zlib, .level = 3, .strategy = Strategy::Rle, .chain = 0},
      {.library = Library::Zlib, .level = 6, .strategy = Strategy::Filtered, .chain = 0, .mem_level = 8},
      {.library = Library::Libdeflate, .level = 1},
      {.library = Library::Libdeflate, .level = 4},
      {.library = Library::Libdeflate, .level = 10},
  };
  Raster flat(Mode::RGB, 400, 40);
  for (int y = 0; y < flat.height(); ++y) std::memset(flat.row(y), y < 20 ? 0x40 : 0xc0, flat.row_bytes());
  // The 3 MiB image makes pieces of many deflate blocks, whose last block
  // starts anywhere in a byte.
  Raster images[] = {texture(Mode::RGB, 201, 90, 11), texture(Mode::L, 40000, 3, 12), std::move(flat),
                     texture(Mode::RGBA, 31, 17, 13), texture(Mode::RGB, 1024, 1024, 14)};
  for (const auto& effort : efforts) {
    for (const Raster& image : images) {
      for (std::size_t piece_bytes : {std::size_t{1}, std::size_t{3000}, std::size_t{2} << 20}) {
        // Only the 1024x1024 image, 3 MiB, is over the limit, and it runs with the 2 MiB pieces
        // alone. That leaves 13 pairs of image and piece size for each of the 8 efforts, 104 in
        // all, each encoded twice.
        if (image.byte_size() > (std::size_t{1} << 20) && piece_bytes < (std::size_t{1} << 20)) continue;
        SCOPED_TRACE(::testing::Message() << "library " << static_cast<int>(effort.library) << " level "
                                          << effort.level << ", " << image.width() << "x" << image.height()
                                          << ", pieces of " << piece_bytes);
        const auto png = encode_png_parallel(image, {.piece_bytes = piece_bytes, .threads = 3, .effort = effort});
        const Decoded d = decode_with_libpng(png, image.mode());
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.pixels.size(), image.byte_size());
        EXPECT_EQ(std::memcmp(d.pixels.data(), image.data(), image.byte_size()), 0);
        EXPECT_EQ(encode_png_parallel(image, {.piece_bytes = piece_bytes, .threads = 1, .effort = effort}), png);
      }
    }
  }
}

// The default effort keeps, piece by piece, about the smaller of
// libdeflate's fastest level and zlib's run-length strategy: libdeflate on
// repeating content, runs on flat masks, either on grain.
TEST(PngEncoder, DefaultEffortTakesTheSmallerOfLibdeflateAndRuns) {
  using varnello::image::DeflateEffort;
  const Raster grain = texture(Mode::RGB, 640, 640, 21);
  Raster tiled(Mode::RGB, 640, 640);
  const Raster tile = texture(Mode::RGB, 64, 64, 22);
  for (int y = 0; y < tiled.height(); ++y) {
    // Ten copies of the tile fill each row, so content repeats every 192 bytes, well within reach
    // of a match but of no use to runs of one byte.
    for (int x = 0; x < tiled.width(); x += 64) std::memcpy(tiled.row(y) + x * 3, tile.row(y % 64), 64 * 3);
  }
  Raster masks(Mode::RGB, 640, 640);
  for (int y = 0; y < masks.height(); ++y) {
    for (int x = 0; x < masks.width(); ++x) {
      std::uint8_t* p = masks.row(y) + x * 3;
      // Three flat patterns, one per channel: a checkerboard of 80-pixel squares, slanted bands
      // stepping through 16, 48 and so on up to 240, and a disc of radius 200 about the centre.
      // Neighbouring pixels are mostly equal, so filtering leaves long runs of zeros.
      p[0] = (x / 80 + y / 80) % 2 ? 255 : 200;
      p[1] = static_cast<std::uint8_t>(16 + 32 * ((x * 7 + y * 3) / 400 % 8));
      p[2] = (x - 320) * (x - 320) + (y - 320) * (y - 320) < 200 * 200 ? 255 : 0;
    }
  }
  struct Content {
    const char* name;
    const Raster& image;
  };
  const Content contents[] = {{"grain", grain}, {"tiled", tiled}, {"masks", masks}};
  for (const Content& c : contents) {
    SCOPED_TRACE(c.name);
    const auto size = [&](const DeflateEffort& effort) {
      return static_cast<double>(encode_png_parallel(c.image, {.piece_bytes = 256u << 10, .effort = effort}).size());
    };
    const double chosen = size({});
    const double libdeflate = size({.library = DeflateEffort::Library::Libdeflate, .level = 1});
    const double runs = size({.library = DeflateEffort::Library::Zlib, .level = 1, .strategy = DeflateEffort::Strategy::Rle, .chain = 0});
    // The choice is made per piece, and the image has about five of 256 KiB, so the result may
    // even beat both single efforts. The 1% covers a choice that is only nearly the smaller.
    EXPECT_LE(chosen, 1.01 * std::min(libdeflate, runs)) << "libdeflate " << libdeflate << ", runs " << runs;
  }
}

TEST(PngEncoder, SinkGetsTheFileInOrderAndItsFailureEndsTheEncoding) {
  const Raster image = texture(Mode::RGB, 300, 400, 3);
  const auto whole = encode_png_parallel(image, {.piece_bytes = 20000, .threads = 4});
  std::vector<std::uint8_t> parts;
  int calls = 0;
  encode_png_parallel(
      image,
      [&](std::span<const std::uint8_t> bytes) {
        ++calls;
        parts.insert(parts.end(), bytes.begin(), bytes.end());
      },
      {.piece_bytes = 20000, .threads = 4});
  EXPECT_EQ(parts, whole);
  // The file has to arrive in several parts; an encoder that built it whole and called the sink
  // once would pass the comparison above.
  EXPECT_GT(calls, 2);

  struct Full : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  int after_failure = 0;
  bool failed = false;
  EXPECT_THROW(encode_png_parallel(
                   image,
                   [&](std::span<const std::uint8_t>) {
                     // Counts calls made after the throw and does not throw again, so a piece
                     // delivered late shows up in the count instead of being hidden by a second
                     // exception.
                     if (failed) ++after_failure;
                     if (!failed && ++calls > 3) {
                       failed = true;
                       throw Full("disk full");
                     }
                   },
                   {.piece_bytes = 20000, .threads = 4}),
               Full);
  EXPECT_EQ(after_failure, 0);
}

TEST(PngEncoder, RefusesModelsPngCannotHoldAsIs) {
  for (Mode mode : {Mode::Bilevel, Mode::P, Mode::PA, Mode::CMYK}) {
    SCOPED_TRACE(std::string(varnello::mode_name(mode)));
    // The size is a valid one, so the mode is what the exception has to be about.
    const Raster image(mode, 4, 4);
    EXPECT_THROW(encode_png_parallel(image), std::invalid_argument);
  }
}

}  // namespace
