// The memory a batch admits a pack by: never less than the pack takes.
// Each case is run by the built varnello-pack on noise (which compresses
// least, so the files are as large as they get) and its peak resident
// memory, less that of a run that packs nothing, held against the estimate.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <map>

#include "engine/presets.h"
#include "pillow.h"
#include "temp_dir.h"
#include "pack/preset_job.h"
#include "pack/runner.h"

extern char** environ;

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;
using R = engine::Role;

// Peak resident bytes of a run of the built varnello-pack, which must succeed.
std::uint64_t peak_of(const std::vector<std::string>& args) {
  // The strings are copied because argv needs pointers to writable characters. Those pointers lead
  // into full, so full must not grow or change once the loop below has run.
  std::vector<std::string> full = {VARNELLO_PACK_BIN};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path, without a PATH search, and returns an error number
  // instead of setting errno. The null pushed last marks the end of the arguments.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cannot run");
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest of all
  // children so far, and a small case run after a large one would be measured too high.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "varnello-pack failed: " << full[1];
  }
  // Linux gives ru_maxrss in KiB, so a reading of 51200 becomes 52428800 bytes, the unit of the
  // estimate.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(MemoryEstimate, NeverBelowWhatAPackTakes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory is no part of a pack's";
#endif
  if (!have_pillow()) GTEST_SKIP() << "Pillow is needed for the inputs";
  TempDir tmp;
  const fs::path dir = tmp.path();
  // Writes one file of random bytes and returns its path. Pillow's band count sets the amount:
  // 2048x2048 takes 4 MiB of noise in mode L and 12 MiB in RGB.
  const auto noise = [&](const std::string& name, const std::string& mode, int w, int h) {
    run_pillow("import os, sys\nfrom PIL import Image\nm, w, h = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
               "n = w * h * len(Image.new(m, (1, 1)).getbands())\n"
               "Image.frombytes(m, (w, h), os.urandom(n)).save(sys.argv[1])",
               {(dir / name).string(), mode, std::to_string(w), std::to_string(h)});
    return dir / name;
  };
  const fs::path ao = noise("a_ao.png", "L", 2048, 2048);
  const fs::path rough = noise("a_roughness.png", "L", 2048, 2048);
  const fs::path metal = noise("a_metallic.png", "L", 2048, 2048);
  const fs::path small = noise("b_roughness.png", "L", 1024, 1024);
  const fs::path rgb = noise("c_metallic.png", "RGB", 2048, 2048);
  const engine::Preset& orm = *engine::find_preset("orm");

  // Depth and size are held twice, as values for the estimate and as options in extra for the
  // program. The two must agree, or the estimate describes a different pack from the one measured.
  struct Case {
    std::map<R, fs::path> files;
    int depth;
    std::optional<Size> size;
    std::vector<std::string> extra;  // the options as varnello-pack takes them
    std::string out;
  };
  const std::vector<Case> cases = {
      {{{R::AO, ao}, {R::Roughness, rough}, {R::Metallic, metal}}, 8, std::nullopt, {}, "o.png"},
      {{{R::AO, ao}, {R::Roughness, rough}, {R::Metallic, metal}}, 8, std::nullopt, {}, "o.tiff"},
      {{{R::AO, ao}, {R::Roughness, rough}, {R::Metallic, metal}}, 16, std::nullopt, {"--depth", "16"}, "o.png"},
      {{{R::AO, ao}, {R::Roughness, small}, {R::Metallic, metal}}, 8, std::nullopt, {}, "o.png"},
      {{{R::AO, small}, {R::Roughness, rough}}, 8, Size{4096, 4096}, {"-s", "4096x4096"}, "o.bmp"},
      {{{R::AO, ao}, {R::Roughness, rough}, {R::Metallic, rgb}}, 8, std::nullopt, {}, "o.jpg"},
  };
  // A run that only prints its version stands for the cost of the process itself, such as its
  // loaded libraries, and is taken off every case below.
  const std::uint64_t idle = peak_of({"--version"});
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--preset", "orm"};
    for (const auto& [role, file] : c.files) {
      // Any role other than AO and Roughness becomes --metallic here, so a case with a further
      // role needs its own branch.
      args.push_back(role == R::AO ? "--ao" : role == R::Roughness ? "--roughness" : "--metallic");
      args.push_back(file.string());
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-o", (dir / c.out).string()});
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    SCOPED_TRACE(shown);
    const std::uint64_t taken = peak_of(args) - idle;
    pack::PackOptions options;
    options.depth = c.depth;
    options.size = c.size;
    // The estimate is built in this process from the same preset, files and options as the run
    // just measured. The output path is part of it, and the cases vary its ending.
    const std::uint64_t estimate = pack::job_memory(pack::preset_job(orm, c.files, options), dir / c.out);
    EXPECT_GE(estimate, taken) << "estimate " << (estimate >> 20) << " MiB, taken " << (taken >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace varnello::testing
