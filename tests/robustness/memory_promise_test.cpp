// The memory promise on every road: each input set gets the same verdict
// from plain varnello-pack, its recipes, a preset, a batch and the page's
// slot rule; what is packed peaks under 2 GiB of the real program's
// resident memory, and what is refused is refused before its pixels are
// allocated. The sets are flat or bogus images that take a few KB on disk
// (make_memory_inputs.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/presets.h"
#include "image/codec.h"
#include "pack/memory_plan.h"
#include "pack/preset_job.h"
#include "pack/runner.h"
#include "robust_support.h"
#include "temp_dir.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::SANITIZED;

constexpr long PACKED_PEAK_MIB = 2048;
constexpr long REFUSED_PEAK_MIB = 64;
const char* const ROLES[] = {"ao", "roughness", "metallic"};

enum class Road { Plain, Recipe, Preset, Batch, Page };

const char* name_of(Road road) {
  switch (road) {
    case Road::Plain: return "plain";
    case Road::Recipe: return "recipe";
    case Road::Preset: return "preset";
    case Road::Batch: return "batch";
    case Road::Page: return "page";
  }
  return "";
}

struct Row {
  const char* set;     // make_memory_inputs.py's name for it
  const char* ending;  // of its files, rock_<role>.<ending>
  int files;           // the first `files` roles of ROLES
  int depth;
  bool by_channel;     // the recipe road takes FILE:r, FILE:g, FILE:b, not FILE
  bool packs;          // on the command-line roads
  // The page holds each slot in its own model and saves the map whole
  // beside them, so it refuses large sets the command line packs.
  bool page_packs;
  const char* refusal;  // part of the message on the recipe, preset and batch roads
};

// The row's name in the test's name and its failures.
void PrintTo(const Row& row, std::ostream* os) { *os << row.set; }

// Where a road does not apply (16 bits on the page or plain), the row says nothing.
std::vector<Road> roads_of(const Row& row) {
  if (row.depth == 16) return {Road::Recipe, Road::Preset, Road::Batch};
  return {Road::Plain, Road::Recipe, Road::Preset, Road::Batch, Road::Page};
}

const Row ROWS[] = {
    {"rgb_tiffs", "tiff", 3, 8, false, true, false, ""},
    {"gray_wide", "png", 3, 8, false, true, false, ""},
    {"png_bomb", "png", 3, 8, true, false, false, "is too short for a 16384 x 32768 image"},
    {"tiff_bomb", "tiff", 3, 8, true, false, false, "cannot hold the 1073741824 bytes its header claims"},
    {"exr_bomb", "exr", 3, 8, true, false, false, "OpenEXR image data (49429 bytes) is too short for a 16384 x 32768"},
    {"rgba16", "png", 1, 16, true, false, false, "MiB a pack may use"},
    {"interlaced", "png", 1, 8, false, true, false, ""},
    {"rgba_maps", "png", 3, 16, false, false, false, "MiB a pack may use"},
};

fs::path file_of(const fs::path& dir, const Row& row, int k) {
  return dir / ("rock_" + std::string(ROLES[k]) + "." + row.ending);
}

std::vector<std::string> arguments(Road road, const Row& row, const fs::path& dir, const fs::path& out) {
  std::vector<std::string> args;
  const std::string depth = std::to_string(row.depth);
  switch (road) {
    case Road::Plain:
      for (int k = 0; k < row.files; ++k) args.insert(args.end(), {std::string("-") + "rgb"[k], file_of(dir, row, k)});
      break;
    case Road::Recipe:
      for (int k = 0; k < 3; ++k) {
        const int from = row.by_channel ? std::min(k, row.files - 1) : k;
        if (from >= row.files) continue;
        std::string source = file_of(dir, row, from).string();
        if (row.by_channel) source += std::string(":") + "rgb"[k];
        args.insert(args.end(), {std::string("-") + "rgb"[k], source});
      }
      args.insert(args.end(), {"--depth", depth});
      break;
    case Road::Preset:
      args = {"--preset", "orm", "--depth", depth};
      for (int k = 0; k < row.files; ++k) args.insert(args.end(), {std::string("--") + ROLES[k], file_of(dir, row, k)});
      break;
    case Road::Batch:
      return {"batch", "--preset", "orm", "--depth", depth, "--out", out.string(), dir.string()};
    case Road::Page: break;
  }
  args.insert(args.end(), {"-o", out.string()});
  return args;
}

// The page's sequence for each file in turn: the slot rule, then the load.
bool page_packs(const Row& row, const fs::path& dir, std::string& message) {
  std::array<Raster, 3> slots;
  const auto held = [&slots](std::size_t k) { return slots[k].empty() ? nullptr : &slots[k]; };
  try {
    for (int k = 0; k < row.files; ++k) {
      const auto k_slot = static_cast<std::size_t>(k);
      pack::check_slot_fits({held(0), held(1), held(2)}, k_slot, file_of(dir, row, k));
      slots[k_slot] = image::load_image(file_of(dir, row, k));
    }
  } catch (const image::ImageError& e) {
    message = e.what();
    return false;
  }
  return true;
}

class MemoryPromise : public ::testing::TestWithParam<Row> {};

TEST_P(MemoryPromise, SameVerdictOnEveryRoadWithinTheMemory) {
  const Row& row = GetParam();
  // Under the sanitizers peaks say nothing, and a 16K pack takes minutes.
  if (SANITIZED && row.packs) GTEST_SKIP() << "a pack this large is no sanitizer run";
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "set";
  fs::create_directories(dir);
  testing::run_python({VARNELLO_MEMORY_INPUTS_SCRIPT, dir.string(), row.set});
  for (const Road road : roads_of(row)) {
    SCOPED_TRACE(std::string(row.set) + " on the " + name_of(road) + " road");
    if (road == Road::Page) {
      std::string message;
      const bool packed = page_packs(row, dir, message);
      std::printf("%-10s page   %s %s\n", row.set, packed ? "packed" : "refused:", message.c_str());
      EXPECT_EQ(packed, row.page_packs) << message;
      continue;
    }
    const fs::path out = tmp.path() / "out.png";
    std::vector<std::string> argv{VARNELLO_PACK_BIN};
    const auto args = arguments(road, row, dir, out);
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult r = testing::run_child(argv, {std::nullopt, std::nullopt, std::chrono::seconds(240)});
    const long peak_mib = r.max_rss_kib / 1024;
    const char* verdict = r.status == 0 ? "packed" : "refused";
    std::printf("%-10s %-6s %s, peak %ld MiB\n", row.set, name_of(road), verdict, peak_mib);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0) << r.err;
    if (row.packs) {
      ASSERT_EQ(r.status, 0) << r.err << r.out;
      EXPECT_NO_THROW(image::probe_file(out));
      if (!SANITIZED) {
        EXPECT_LT(peak_mib, PACKED_PEAK_MIB);
      }
    } else {
      EXPECT_EQ(r.status, 1);
      if (road != Road::Plain) {
        EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
      }
      EXPECT_FALSE(fs::exists(out));
      if (!SANITIZED) {
        EXPECT_LT(peak_mib, REFUSED_PEAK_MIB);
      }
    }
    fs::remove(out);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, MemoryPromise, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.set); });

// Sets the plan admits but that are over the batch's budget run alone, at
// either depth: two of them on two workers peak as one.
TEST(BatchMemory, SetsOverTheBudgetRunOneAtATime) {
  if (SANITIZED) GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer";
  struct Case {
    const char* set;
    int depth;
  };
  for (const Case& c : {Case{"gray_wide", 8}, Case{"rgba_maps_11k", 16}}) {
    SCOPED_TRACE(c.set);
    testing::TempDir tmp;
    for (const char* folder : {"a", "b"}) {
      fs::create_directories(tmp.path() / folder);
      testing::run_python({VARNELLO_MEMORY_INPUTS_SCRIPT, (tmp.path() / folder).string(), c.set});
    }
    std::map<engine::Role, fs::path> files;
    const engine::Role roles[] = {engine::Role::AO, engine::Role::Roughness, engine::Role::Metallic};
    for (int k = 0; k < 3; ++k) files[roles[k]] = tmp.path() / "a" / ("rock_" + std::string(ROLES[k]) + ".png");
    pack::PackOptions options;
    options.depth = c.depth;
    const std::uint64_t need =
        pack::job_memory(pack::preset_job(*engine::find_preset("orm"), files, options), tmp.path() / "a" / "out.png");
    ASSERT_GT(need, std::uint64_t{1536} << 20) << "the set is within the batch's budget";
    ASSERT_LE(need, pack::PACK_MEMORY_BUDGET);

    const ChildResult r = testing::run_child(
        {VARNELLO_PACK_BIN, "batch", "--preset", "orm", "--depth", std::to_string(c.depth), "--jobs", "2",
         tmp.path().string()},
        {std::nullopt, std::nullopt, std::chrono::seconds(280)});
    const long peak_mib = r.max_rss_kib / 1024;
    std::printf("two sets of %s at depth %d, %llu MiB each, on two workers: peak %ld MiB\n", c.set, c.depth,
                static_cast<unsigned long long>(need >> 20), peak_mib);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 packed"), std::string::npos) << r.out;
    EXPECT_LT(peak_mib, PACKED_PEAK_MIB);
  }
}

}  // namespace
}  // namespace varnello
