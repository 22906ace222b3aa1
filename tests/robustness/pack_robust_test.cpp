// varnello-pack against the corrupt-input set, decompression bombs, names
// that look like options or code, and memory at the largest size.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "gui_helpers.h"
#include "image/codec.h"
#include "robust_support.h"
#include "running_program.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;
using testing::ChildLimits;
using testing::ChildResult;
using testing::run_child;
using testing::SANITIZED;
using testing::TempDir;

// Enough for the program and any input of the set; an input whose decoder
// allocated by what its header claims, before looking at the data, would
// not fit.
constexpr rlim_t CORRUPT_SET_LIMIT = rlim_t{1} << 30;

ChildResult pack(const std::vector<std::string>& args, ChildLimits limits = {}) {
  std::vector<std::string> argv{VARNELLO_PACK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  if (SANITIZED) limits.address_space.reset();
  return run_child(argv, limits);
}

std::string describe(const ChildResult& r) {
  return "status " + std::to_string(r.status) + " signal " + std::to_string(r.signal) +
         (r.timed_out ? " (timed out)" : "") + "\nstderr: " + r.err;
}

class PackRobustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runs as nobody must reach the files.
    fs::permissions(dir.path(), fs::perms::all);
  }
  TempDir dir;
};

TEST_F(PackRobustTest, CorruptInputsAreReportedNeverCrash) {
  const auto inputs = testing::make_corrupt_inputs(dir.path());
  int refused = 0, loaded = 0;
  for (const auto& input : inputs) {
    const fs::path out = dir / "out.png";
    fs::remove(out);
    ChildLimits limits{CORRUPT_SET_LIMIT, std::nullopt, std::chrono::seconds(20)};
    if (input.expect == "unreadable") limits.uid = testing::NOBODY;
    const ChildResult r = pack({"-g", (dir / input.name).string(), "-s", "256x256", "-o", out.string()}, limits);
    SCOPED_TRACE(input.name + ": " + describe(r));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0);
    // A header's claim never turns into an allocation that fails.
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos);
    if (r.status == 0) {
      ++loaded;
      EXPECT_NE(input.expect, "fail");
      EXPECT_NE(input.expect, "limit");
      EXPECT_NE(input.expect, "bomb");
      EXPECT_NE(input.expect, "unreadable");
      EXPECT_TRUE(fs::is_regular_file(out));
    } else {
      ++refused;
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("varnello-pack: cannot ")) << r.err;
      EXPECT_NE(r.err.find(input.name), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
      if (input.expect == "limit") {
        EXPECT_NE(r.err.find("larger than the limit"), std::string::npos);
      }
    }
  }
  std::printf("corrupt inputs through varnello-pack: %zu tried, %d refused, %d loaded\n", inputs.size(), refused, loaded);
  EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
}

// Files of tiffcp and ImageMagick (directory and colour map after the
// pixels), cut everywhere: each is refused, or decodes to exactly the
// pixels Pillow makes of it.
TEST_F(PackRobustTest, CutFilesOfOtherWritersAreRefusedOrDecodeAsPillowDoes) {
  const auto inputs = testing::make_corrupt_inputs(dir.path());
  int tried = 0, decoded = 0;
  for (const auto& input : inputs) {
    if (input.expect != "pillow") continue;
    ++tried;
    SCOPED_TRACE(input.name);
    Raster r;
    try {
      r = image::load_image(dir / input.name);
    } catch (const image::ImageError&) {
      continue;
    }
    ++decoded;
    const std::string pillow = testing::read_file(dir / (input.name + ".pillow"));
    ASSERT_NE(pillow, "refused") << "decoded what Pillow refuses";
    const std::string header = std::string(mode_name(r.mode())) + " " + std::to_string(r.width()) + " " +
                               std::to_string(r.height()) + "\n";
    ASSERT_EQ(pillow.substr(0, pillow.find('\n') + 1), header);
    std::string ours(reinterpret_cast<const char*>(r.data()), r.byte_size());
    if (r.mode() == Mode::P || r.mode() == Mode::PA) {
      ours.append(reinterpret_cast<const char*>(r.palette().data()), 768);
    }
    EXPECT_TRUE(pillow.substr(header.size()) == ours) << "pixels differ from Pillow's";
  }
  std::printf("cut files of other writers: %d tried, %d decoded as Pillow does, the rest refused\n", tried, decoded);
  EXPECT_GE(tried, 100);
}

// Headers beyond the pixel limit are refused from the header alone: with
// memory for a fraction of the claimed image, the report is still the
// limit's, not a failed allocation.
TEST_F(PackRobustTest, DecompressionBombsAreRefusedBeforeAllocation) {
  const auto inputs = testing::make_corrupt_inputs(dir.path());
  int bombs = 0;
  for (const auto& input : inputs) {
    if (input.expect != "limit") continue;
    ++bombs;
    const ChildResult r = pack({"-r", (dir / input.name).string(), "-o", (dir / "out.tga").string()},
                               {rlim_t{256} << 20, std::nullopt, std::chrono::seconds(20)});
    SCOPED_TRACE(input.name + ": " + describe(r));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("larger than the limit of " + std::to_string(image::MAX_IMAGE_PIXELS) + " pixels"),
              std::string::npos);
  }
  EXPECT_GE(bombs, 8);
}

// Headers within the limit over a few hundred bytes, in all three slots:
// refused from the headers, so the run stays a small fraction of 2 GiB;
// a genuinely compressible file (a flat 8192 x 8192 map in some 70 KB)
// still packs, three times over.
TEST_F(PackRobustTest, HeaderBombsInThreeSlotsAreRefusedFarBelowTwoGiB) {
  const auto inputs = testing::make_corrupt_inputs(dir.path());
  const ChildLimits limits{rlim_t{2} << 30, std::nullopt, std::chrono::seconds(60)};
  long worst_kib = 0;
  std::string worst;
  int bombs = 0;
  for (const auto& input : inputs) {
    if (input.expect != "bomb") continue;
    ++bombs;
    const std::string f = (dir / input.name).string();
    const ChildResult r = pack({"-r", f, "-g", f, "-b", f, "-o", (dir / "out.png").string()}, limits);
    SCOPED_TRACE(input.name + ": " + describe(r));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.find("cannot hold") != std::string::npos || r.err.find("ends before") != std::string::npos);
    if (r.max_rss_kib > worst_kib) worst_kib = r.max_rss_kib, worst = input.name;
    if (!SANITIZED) {
      EXPECT_LT(r.max_rss_kib, 256 * 1024);
    }
  }
  EXPECT_GE(bombs, 4);
  std::printf("worst header bomb in three slots: %s, peak RSS %ld MiB%s\n", worst.c_str(), worst_kib / 1024,
              SANITIZED ? " (sanitizer build)" : "");

  const auto made = platform::run_process(
      "/usr/bin/python3",
      {"-c", "import sys\nfrom PIL import Image\nImage.new('L', (8192, 8192), 77).save(sys.argv[1], "
             "compression='tiff_adobe_deflate')\n",
       (dir / "flat.tiff").string()},
      platform::Output::Capture);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_LT(fs::file_size(dir / "flat.tiff"), 100u * 1024);
  const std::string flat = (dir / "flat.tiff").string();
  const ChildResult r = pack({"-r", flat, "-g", flat, "-b", flat, "-o", (dir / "flat_out.tga").string()},
                             {rlim_t{2} << 30, std::nullopt, std::chrono::seconds(120)});
  EXPECT_EQ(r.status, 0) << describe(r);
  std::printf("three flat 8192x8192 Deflate TIFFs of %ju bytes: peak RSS %ld MiB\n",
              static_cast<std::uintmax_t>(fs::file_size(dir / "flat.tiff")), r.max_rss_kib / 1024);
}

// A 16384 x 16384 source is within the limit (the header is all that is
// checked here: the file holds no pixels).
TEST_F(PackRobustTest, LimitAdmitsTheLargestSources) {
  static_assert(image::MAX_IMAGE_PIXELS >= 16384ull * 16384ull);
  // 16384 x 16384 gray TGA header over 16 bytes of pixels.
  std::string header(18, '\0');
  header[2] = 3;
  header[12] = header[14] = 0;
  header[13] = header[15] = 0x40;
  header[16] = 8;
  testing::write_file(dir / "big.tga", header + std::string(16, '\0'));
  const ChildResult r = pack({"-r", (dir / "big.tga").string(), "-o", (dir / "out.tga").string()});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err.find("limit"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("too short"), std::string::npos) << r.err;
}

TEST_F(PackRobustTest, NamesAreTakenAsNamesNeverAsOptionsOrCode) {
  const char* names[] = {"-x.png", "--help.png", "-o.png", "a [exec touch PWNED] b.png", "$HOME.png", "{a}.png",
                         "\"q\".png", "back\\slash.png", "semi;colon.png", "  spaced  .png", "ünï 日本.png",
                         "$(touch PWNED).png", "`touch PWNED`.png"};
  // A small valid gray image to copy under every name.
  {
    std::string header(18, '\0');
    header[2] = 3, header[12] = 2, header[14] = 2, header[16] = 8;
    testing::write_file(dir / "base.tga", header + std::string("\x10\x20\x30\x40", 4));
  }
  fs::current_path(dir.path());
  for (const char* name : names) {
    fs::copy_file(dir / "base.tga", dir / (std::string(name) + ".tga"));
    const std::string out = std::string("-out ") + name + ".bmp";
    // Relative names, so that the leading dash reaches the parser.
    const ChildResult r = pack({"-r", std::string(name) + ".tga", "--white", "g", "-o", out});
    SCOPED_TRACE(name);
    EXPECT_EQ(r.status, 0) << describe(r);
    ASSERT_TRUE(fs::exists(dir / out));
    const Raster written = image::load_image(dir / out);
    EXPECT_EQ(written.size(), (Size{2, 2}));
    EXPECT_EQ(written.data()[0], 0x30);  // bottom-up rows: the last stored row is the top
    EXPECT_EQ(written.data()[1], 0xFF);
  }
  // Where no option asks for a value, a dashed name is refused as an option.
  const ChildResult stray = pack({"-o", "out.png", "-x.png"});
  EXPECT_EQ(stray.status, 2) << describe(stray);
  EXPECT_NE(stray.err.find("unknown option -x.png"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
}

TEST_F(PackRobustTest, FailedSavesLeaveTheOldFileAndNoTemporary) {
  std::string header(18, '\0');
  header[2] = 3, header[12] = 2, header[14] = 2, header[16] = 8;
  testing::write_file(dir / "in.tga", header + std::string(4, '\x55'));
  fs::create_directory(dir / "locked");
  testing::write_file(dir / "locked" / "out.png", "old");
  fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir / "folder.png" / "inside");
  struct Case {
    const char* what;
    fs::path target;
    std::optional<uid_t> uid;
    const char* error;
  };
  const Case cases[] = {
      {"no permission", dir / "locked" / "out.png", testing::NOBODY, "Permission denied"},
      {"missing folder", dir / "missing" / "out.png", std::nullopt, "No such file or directory"},
      {"target is a folder", dir / "folder.png", std::nullopt, "Is a directory"},
  };
  for (const Case& c : cases) {
    const ChildResult r = pack({"-r", (dir / "in.tga").string(), "-o", c.target.string()},
                               {std::nullopt, c.uid, std::chrono::seconds(30)});
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.target.filename().string()), std::string::npos) << r.err;
  }
  EXPECT_EQ(testing::read_file(dir / "locked" / "out.png"), "old");
  EXPECT_TRUE(fs::is_directory(dir / "folder.png" / "inside"));
  EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
}

// Three 8192 x 8192 gray sources packed at 8192 x 8192: the sources, the
// result and its encoding are what the design keeps in memory at most.
TEST_F(PackRobustTest, PackingAtTheLargestSizeStaysWithinItsMemory) {
  const auto made = platform::run_process(
      "/usr/bin/python3",
      {"-c",
       "import sys\nfrom PIL import Image\n"
       "base = Image.linear_gradient('L').resize((8192, 8192))\n"
       "for i, name in enumerate(sys.argv[1:]):\n"
       "    base.rotate(90 * i).save(name, compression=None)\n",
       (dir / "r.tga").string(), (dir / "g.tga").string(), (dir / "b.tga").string()},
      platform::Output::Capture);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> args = {"-r", (dir / "r.tga").string(), "-g", (dir / "g.tga").string(),
                                         "-b", (dir / "b.tga").string(), "-s", "8192x8192",
                                         "-o", (dir / "out.tga").string()};
  const ChildResult r = pack(args, {std::nullopt, std::nullopt, std::chrono::seconds(120)});
  ASSERT_EQ(r.status, 0) << describe(r);
  const long plane_mib = 64, peak_mib = r.max_rss_kib / 1024;
  std::printf("peak RSS of varnello-pack at 8192x8192 (three 8192x8192 sources, TGA out): %ld MiB%s\n", peak_mib,
              SANITIZED ? " (sanitizer build)" : "");
  EXPECT_EQ(fs::file_size(dir / "out.tga"), 18u + 8192u * 8192u * 3u + 26u);
  if (!SANITIZED) {
    // Sources 3 x 64 MiB, result 192 MiB, encoded file 192 MiB, and room
    // for the program itself.
    EXPECT_LE(peak_mib, 3 * plane_mib + 3 * plane_mib + 3 * plane_mib + 96);
  }

  // With too little memory the run fails with a report, not a signal.
  if (SANITIZED) GTEST_SKIP() << "the address-space limit does not work under AddressSanitizer";
  for (const rlim_t mib : {rlim_t{160}, rlim_t{420}}) {
    fs::remove(dir / "out.tga");
    const ChildResult low = pack(args, {mib << 20, std::nullopt, std::chrono::seconds(120)});
    SCOPED_TRACE(std::to_string(mib) + " MiB: " + describe(low));
    EXPECT_EQ(low.signal, 0);
    EXPECT_EQ(low.status, 1);
    EXPECT_FALSE(low.err.empty());
    EXPECT_FALSE(fs::exists(dir / "out.tga"));
  }
  EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
}

// Three gray sources of `side` pixels square, made by Pillow.
void make_sources(const fs::path& dir, int side) {
  const auto made = platform::run_process(
      "/usr/bin/python3",
      {"-c",
       "import sys\nfrom PIL import Image\n"
       "base = Image.linear_gradient('L').resize((int(sys.argv[1]),) * 2)\n"
       "for i, name in enumerate(sys.argv[2:]):\n"
       "    base.rotate(90 * i).save(name)\n",
       std::to_string(side), (dir / "r.png").string(), (dir / "g.png").string(), (dir / "b.png").string()},
      platform::Output::Capture);
  ASSERT_EQ(made.status, 0) << made.err;
}

// Every address-space limit from too little to enough, in every format:
// each run ends with the picture written or with exit 1 and a report, never
// by a signal (a C++ exception thrown through a C library's frames aborts).
// One malloc arena and one engine thread make the runs repeatable. TIFF
// runs at 4096 x 4096, where the strip tables once made the output vector
// grow to twice the image at the very end (and at 16 bits the vector grew
// by doubling all along).
TEST_F(PackRobustTest, ExportsUnderMemoryPressureFailWithAReport) {
  if (SANITIZED) GTEST_SKIP() << "the address-space limit does not work under AddressSanitizer";
  struct Sweep {
    const char* ending;
    int side;
    rlim_t from_mib, to_mib, step_mib;
    const char* depth;
  };
  const Sweep sweeps[] = {{"tiff", 4096, 100, 240, 4, "8"}, {"tiff", 4096, 180, 400, 12, "16"},
                          {"png", 2048, 24, 90, 2, "8"},    {"jpg", 2048, 24, 90, 4, "8"},
                          {"bmp", 2048, 24, 90, 4, "8"},    {"tga", 2048, 24, 90, 4, "8"}};
  for (const int side : {2048, 4096}) {
    fs::create_directories(dir / std::to_string(side));
    make_sources(dir / std::to_string(side), side);
  }
  for (const Sweep& sweep : sweeps) {
    const fs::path in = dir / std::to_string(sweep.side);
    const fs::path out = dir / (std::string("out.") + sweep.ending);
    int written = 0, refused = 0;
    for (rlim_t mib = sweep.from_mib; mib <= sweep.to_mib; mib += sweep.step_mib) {
      fs::remove(out);
      const ChildResult r = run_child({"/usr/bin/env", "MALLOC_ARENA_MAX=1", "OMP_NUM_THREADS=1", VARNELLO_PACK_BIN,
                                       "-r", (in / "r.png").string(), "-g", (in / "g.png").string(), "-b",
                                       (in / "b.png").string(), "--depth", sweep.depth, "-o", out.string()},
                                      {mib << 20, std::nullopt, std::chrono::seconds(60)});
      SCOPED_TRACE(std::string(sweep.ending) + " of depth " + sweep.depth + " at " + std::to_string(mib) +
                   " MiB: " + describe(r));
      ASSERT_FALSE(r.timed_out);
      ASSERT_EQ(r.signal, 0);
      if (r.status == 0) {
        ++written;
        EXPECT_EQ(image::load_image(out).size(), (Size{sweep.side, sweep.side}));
      } else {
        ++refused;
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(fs::exists(out));
      }
    }
    // The sweep reached both ends: it says something about the steps between.
    EXPECT_GT(written, 0) << sweep.ending;
    EXPECT_GT(refused, 0) << sweep.ending;
  }
  EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
}

// A terminating signal while the export is being written: the process ends
// by that signal, the hidden temporary file is gone and the old file is as
// it was. The signal is sent the moment the temporary file appears; a
// 192 MiB BMP takes far longer than that to write.
TEST_F(PackRobustTest, SignalDuringExportLeavesNoTemporary) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path out = dir / "out.bmp";
    testing::write_file(out, "old");
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);

    testing::RunningProgram pack({VARNELLO_PACK_BIN, "-s", "8192x8192", "-o", out.string()});
    const std::string seen = testing::created_temporary(watch, "out.bmp", std::chrono::seconds(60));
    if (!seen.empty()) pack.signal(sig);
    const int status = pack.wait();
    close(watch);

    ASSERT_FALSE(seen.empty()) << "no temporary file appeared";
    ASSERT_NO_FATAL_FAILURE(testing::expect_interrupted_export(status, sig, dir.path(), seen, out));
  }
}

// A 16K texture set: three 16384 x 16384 RGB PNG sources. Each is made gray
// while it is decoded, so no source is held in colour.
TEST_F(PackRobustTest, SixteenKColourSourcesPackWithinTwoGiB) {
  if (SANITIZED) GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer";
  const auto made = platform::run_process(
      "/usr/bin/python3",
      {"-c",
       "import sys\nfrom PIL import Image\n"
       "g = Image.linear_gradient('L').resize((16384, 16384))\n"
       "Image.merge('RGB', (g, g.rotate(90), g.rotate(180))).save(sys.argv[1], compress_level=1)\n",
       (dir / "rgb.png").string()},
      platform::Output::Capture);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string in = (dir / "rgb.png").string();
  const ChildResult r = pack({"-r", in, "-g", in, "-b", in, "-o", (dir / "out.png").string()},
                             {std::nullopt, std::nullopt, std::chrono::seconds(140)});
  ASSERT_EQ(r.status, 0) << describe(r);
  const long peak_mib = r.max_rss_kib / 1024;
  std::printf("peak RSS of varnello-pack with three 16384x16384 RGB PNG sources: %ld MiB\n", peak_mib);
  EXPECT_LE(peak_mib, 2048);
  // Three gray planes of 256 MiB and the 768 MiB result: no colour source beside them.
  EXPECT_LE(peak_mib, 3 * 256 + 768 + 200);
}

}  // namespace
}  // namespace varnello
