// Runs "varnello-pack batch" on generated project folders: the plan, the
// outputs against single runs, incremental re-runs, shards as separate
// processes, an interrupted run, the JSON report and the exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "batch/file_identity.h"
#include "batch/manifest.h"
#include "batch/watch.h"
#include "engine/presets.h"
#include "files.h"
#include "image/codec.h"
#include "image/wide.h"
#include "libpng_reference.h"
#include "pack_program.h"
#include "pillow.h"
#include "platform/process.h"
#include "running_program.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace varnello::batch {
namespace {

// The program under test, its path handed in by the build as a macro. Most tests go through pack()
// below; PACK itself serves where the process has to be started another way: to be signalled,
// sampled, given a working folder by env -C, or run as another user.
const std::string PACK = VARNELLO_PACK_BIN;

using testing::read_file;

// A map whose pixels depend on `seed`: gray PNG, or RGB in the path's format.
void write_map(const fs::path& p, int seed, int w = 24, int h = 16) {
  // Only the exact lower-case ".png" gives a gray map, written by the reference libpng encoder.
  // Any other ending, ".PNG" included, gives an RGB raster encoded by the program's own codec in
  // the format its path asks for.
  const bool gray = p.extension() == ".png";
  Raster r(gray ? Mode::L : Mode::RGB, w, h);
  // Byte i is (7i + 31 seed) mod 251: seed 1 starts 31, 38, 45 and seed 2 starts 62, 69, 76. Seeds
  // from 0 to 250 differ in every byte, as 251 is prime, so a swapped or stale input shows in the
  // packed result. The largest value is 250, so the cast to eight bits loses nothing.
  for (std::size_t i = 0; i < r.byte_size(); ++i) r.data()[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) % 251);
  // The folders on the way are made here, which lets a test name a nested map, or one in a folder
  // that does not exist yet, without any setup.
  fs::create_directories(p.parent_path());
  testing::write_file(p, gray ? testing::encode_with_libpng(r) : image::encode_image(r, image::format_for_path(p)));
}

platform::ProcessResult pack(const std::vector<std::string>& args) { return testing::run_pack(args); }

// The arguments are taken by value, so putting the subcommand in front leaves the caller's own
// list as it was; some tests pass a list they still read afterwards.
platform::ProcessResult batch(std::vector<std::string> args) {
  args.insert(args.begin(), "batch");
  return pack(std::move(args));
}

// The same set packed by one ordinary `varnello-pack --preset` run.
std::string single_run(const testing::TempDir& tmp, const std::map<std::string, fs::path>& roles,
                       const std::vector<std::string>& extra = {}, const std::string& preset = "orm",
                       const std::string& ending = ".png") {
  // The file has one fixed name for each ending and is replaced by the next call, which is why the
  // function returns the bytes and not the path. It lies in the temporary folder itself, beside
  // the project and not in it, so a later batch over the project cannot take it for an input.
  const fs::path out = tmp / ("single" + ending);
  std::vector<std::string> args = {"--preset", preset};
  args.insert(args.end(), extra.begin(), extra.end());
  // The map's keys double as option names: {"ao", file} becomes "--ao file". A role left out of
  // the map is left to the preset's value for missing roles, as the batch leaves it.
  for (const auto& [role, file] : roles) args.insert(args.end(), {"--" + role, file.string()});
  args.insert(args.end(), {"-o", out.string()});
  const auto r = pack(args);
  // A function that returns a value cannot use gtest's ASSERT macros, so a failed reference run
  // throws. Gtest reports the exception as a failure of the calling test, and no test goes on to
  // compare with the bytes of an older single run.
  if (r.status != 0) throw std::runtime_error("single run failed: " + r.err);
  return read_file(out);
}

// Reads a report with Python's own JSON parser and prints one line per set.
std::string report_lines(const fs::path& report) {
  // Paths are cut to file names, files are sorted by role, and an empty field prints as "-", so
  // lines do not depend on the temporary folder. An ambiguous role prints its number of
  // candidates: "tile ambiguous roughness=tile_roughness.png ao=2 metallic tile_ORM.png". The
  // missing roles keep the report's own order. Set names may hold spaces, so a line can be split
  // at the first space only where the names are known to have none.
  static const char* script = R"(
import json, sys
r = json.load(open(sys.argv[1]))
s = r["summary"]
print("summary", s["sets"], s["packed"], s["up-to-date"], s["skipped"], s["failed"], r["interrupted"])
for e in r["sets"]:
    files = ",".join(k + "=" + v.rsplit("/", 1)[-1] for k, v in sorted(e["files"].items()))
    amb = ",".join(k + "=" + str(len(v)) for k, v in sorted(e["ambiguous"].items()))
    print(e["set"], e["status"], files or "-", amb or "-", ",".join(e["missing"]) or "-", e["output"].rsplit("/", 1)[-1])
)";
  try {
    return testing::run_python({"-c", script, report.string()});
  } catch (const std::runtime_error& e) {
    // The report's text is added to the message, since the temporary folder that held it may be
    // gone by the time the failure is read.
    throw std::runtime_error("the report is not valid JSON: " + std::string(e.what()) + read_file(report));
  }
}

// inode and mtime of every file under dir with one of the names.
std::map<std::string, FileStamp> stamps(const fs::path& dir, const std::string& ending) {
  std::map<std::string, FileStamp> s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().string();
    // The ending is tested on the full path, while the key is the path below dir, such as
    // "a/b/Metal 01_ORM.png", the form complete_sets() and the manifest use too. The stamp is
    // dereferenced unchecked, so the tree must be at rest: call this only when no batch is writing
    // in it.
    if (name.ends_with(ending)) s[fs::relative(e.path(), dir).string()] = *stamp_file(e.path());
  }
  return s;
}

// Files being written carry names ending in ".tmp" until they are renamed into place, so a batch
// that ended properly leaves none. The iterator promises no order; sort the result before
// comparing it with anything but an empty list.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().string().ends_with(".tmp")) found.push_back(e.path().string());
  }
  return found;
}

// The project tree the tests below share. Gtest builds a new fixture for each test, so a test may
// overwrite or damage the maps without touching another's. Reports, single runs and other
// references go into tmp_ and only inputs into proj_, because whatever lies below proj_ is
// scanned.
class BatchCli : public ::testing::Test {
 protected:
  // Three complete sets (one nested two folders down), one missing a role
  // and with maps of two sizes, one ambiguous, and files that match nothing.
  void SetUp() override {
    proj_ = tmp_ / "proj";
    // The first three sets spell their roles and separators differently: underscores and capitals
    // here, dashes with TGA and BMP files for Wood, and dots after a name with a space for Metal
    // 01. The file names have to be found as they are written, since the expected messages and
    // reports quote them.
    write_map(proj_ / "rock_AO.png", 1);
    write_map(proj_ / "rock_Roughness.png", 2);
    write_map(proj_ / "rock_Metallic.png", 3);
    // Seeds run from 1 to 16 across the tree, so no two maps of one size and mode hold the same
    // pixels.
    write_map(proj_ / "Wood-ao.tga", 4);
    write_map(proj_ / "Wood-ROUGH.tga", 5);
    write_map(proj_ / "Wood-metalness.bmp", 6);
    write_map(proj_ / "a" / "b" / "Metal 01.occlusion.png", 7);
    write_map(proj_ / "a" / "b" / "Metal 01.roughness.png", 8);
    write_map(proj_ / "a" / "b" / "Metal 01.Metal.png", 9);
    // The set brick has no metallic map, and its roughness is 12x8 beside an ao of 24x16. It is
    // still packed, at the smaller size and with metallic filled with 0, so it counts as done and
    // not as a failure.
    write_map(proj_ / "brick_ao.png", 10);
    write_map(proj_ / "brick_rough.png", 11, 12, 8);
    // Both of the first two names mean ao, and the built-in rules prefer neither. The set tile is
    // therefore skipped as ambiguous, which is why the runs over the role files of this tree end
    // with status 1 and not 0.
    write_map(proj_ / "tile_ao.png", 12);
    write_map(proj_ / "tile_AmbientOcclusion.png", 13);
    write_map(proj_ / "tile_roughness.png", 14);
    // Neither of these two is an input: "final" is no role, and in "rock_ao_old" the alias is
    // followed by a word that is neither a role nor a known token. They are reported as images
    // that match no role and join no set, so rock keeps a single ao.
    write_map(proj_ / "notes_final.png", 15);
    write_map(proj_ / "rock_ao_old.png", 16);
    // The name carries a role, but a text file is no image. It is left out altogether, even from
    // the count of unmatched images, which the dry run checks by searching its output for
    // "readme".
    testing::write_file(proj_ / "readme_ao.txt", "not an image");
  }

  // Maps each expected output, relative to proj_, to the files a single run needs to make it. The
  // set tile is absent because it is never packed; brick lists two roles, so that both roads have
  // to fill in metallic. It returns by value, which lets callers index the temporary with [].
  std::map<std::string, std::map<std::string, fs::path>> complete_sets() const {
    return {
        {"rock_ORM.png", {{"ao", proj_ / "rock_AO.png"}, {"roughness", proj_ / "rock_Roughness.png"}, {"metallic", proj_ / "rock_Metallic.png"}}},
        {"Wood_ORM.png", {{"ao", proj_ / "Wood-ao.tga"}, {"roughness", proj_ / "Wood-ROUGH.tga"}, {"metallic", proj_ / "Wood-metalness.bmp"}}},
        {"a/b/Metal 01_ORM.png", {{"ao", proj_ / "a/b/Metal 01.occlusion.png"}, {"roughness", proj_ / "a/b/Metal 01.roughness.png"},
                                  {"metallic", proj_ / "a/b/Metal 01.Metal.png"}}},
        {"brick_ORM.png", {{"ao", proj_ / "brick_ao.png"}, {"roughness", proj_ / "brick_rough.png"}}},
    };
  }

  testing::TempDir tmp_;
  fs::path proj_;
};

// --from: the ORM maps a first batch made, repacked as mask maps, are the
// maps single runs make from the role files and from the ORM's channels.
TEST_F(BatchCli, FromPackedMapsEqualsTheSingleRuns) {
  ASSERT_EQ(batch({"--preset", "orm", "--quiet", proj_.string()}).status, 1);  // tile is ambiguous
  // This run ends with 0 although the first ended with 1: the ambiguous tile has no ORM map, so
  // with the packed maps as input there is no such set.
  const auto r = batch({"--preset", "hdrp-mask", "--from", "orm", proj_.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [orm, roles] : complete_sets()) {
    SCOPED_TRACE(orm);
    // Cuts the seven characters of "ORM.png" and puts the other preset's ending there:
    // "rock_ORM.png" becomes "rock_MaskMap.png".
    const std::string mask = orm.substr(0, orm.size() - std::string("ORM.png").size()) + "MaskMap.png";
    ASSERT_TRUE(fs::exists(proj_ / mask)) << r.out;
    EXPECT_EQ(read_file(proj_ / mask), single_run(tmp_, roles, {}, "hdrp-mask"));
    const std::string map = (proj_ / orm).string();
    // The same mask map spelled out from the ORM's channels: red takes metallic from blue, green
    // takes ao from red, blue is the constant 255, and alpha is smoothness, the green roughness
    // inverted. A roughness of 62 becomes an alpha of 193. Equal bytes show that going through the
    // packed map loses nothing against the role files.
    const auto channels = pack({"-r", map + ":b", "-g", map + ":r", "-b", "=255", "-a", map + ":g", "--invert", "a", "-o",
                                (tmp_ / "channels.png").string()});
    ASSERT_EQ(channels.status, 0) << channels.err;
    EXPECT_EQ(read_file(proj_ / mask), read_file(tmp_ / "channels.png"));
  }
  // The role files themselves are not read with --from, and a rerun is up to date.
  EXPECT_FALSE(fs::exists(proj_ / "tile_MaskMap.png"));
  const auto again = batch({"--preset", "hdrp-mask", "--from", "orm", proj_.string()});
  EXPECT_NE(again.out.find("0 packed, 4 up to date"), std::string::npos) << again.out;
  // A preset cannot be made from its own maps, and orm cannot be made from hdrp-detail. Both are
  // refused as usage errors, status 2, and not as failed sets, status 1.
  EXPECT_EQ(batch({"--preset", "orm", "--from", "orm", proj_.string()}).status, 2);
  EXPECT_EQ(batch({"--preset", "orm", "--from", "hdrp-detail", proj_.string()}).status, 2);
}

// The normal role's alias says its convention: a DirectX map's green is
// flipped for hdrp-detail, as --flip-green normal does in a single run.
TEST_F(BatchCli, NormalAliasesSayTheConvention) {
  const fs::path dir = tmp_ / "normals";
  // Both sets get the same seeds, 20 for albedo and 21 for the normal map, so their pixels are
  // identical and only the alias, "nor_dx" or "NormalGL", tells them apart.
  write_map(dir / "dx_albedo.png", 20);
  write_map(dir / "dx_nor_dx.tga", 21);
  write_map(dir / "gl_albedo.png", 20);
  write_map(dir / "gl_NormalGL.tga", 21);
  const auto r = batch({"--preset", "hdrp-detail", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(read_file(dir / "dx_DetailMap.png"),
            single_run(tmp_, {{"albedo", dir / "dx_albedo.png"}, {"normal", dir / "dx_nor_dx.tga"}}, {"--flip-green", "normal"},
                       "hdrp-detail"));
  EXPECT_EQ(read_file(dir / "gl_DetailMap.png"),
            single_run(tmp_, {{"albedo", dir / "gl_albedo.png"}, {"normal", dir / "gl_NormalGL.tga"}}, {}, "hdrp-detail"));
  // With equal pixels going in, the outputs can differ only through the green flip. Without this
  // line, a batch and a single run that both ignored the convention for both sets would go
  // unnoticed.
  EXPECT_NE(read_file(dir / "dx_DetailMap.png"), read_file(dir / "gl_DetailMap.png"));
}

// One long sequence over one tree: each run depends on the outputs and the manifest the runs
// before it left behind, so the steps cannot be reordered. Statuses of 1 come from tile, which
// stays ambiguous throughout.
TEST_F(BatchCli, DryRunThenRunThenRerunThenOneChangedInput) {
  const auto before = stamps(proj_, "");
  const auto dry = batch({"--preset", "orm", "--dry-run", proj_.string()});
  EXPECT_EQ(dry.status, 1) << dry.err;  // the ambiguous set is skipped
  EXPECT_EQ(stamps(proj_, ""), before);  // nothing written, not even a manifest
  const std::string p = proj_.string() + "/";
  // Each piece is searched for on its own, so the order of the sets is left open, and the last
  // piece stops before the elapsed time, which changes from run to run. The five sets are rock,
  // Wood, Metal 01, brick and tile, of which the first four would be packed.
  for (const std::string& line : {
           "rock -> " + p + "rock_ORM.png: would pack\n  ao          " + p + "rock_AO.png (24x16)\n  roughness   " + p +
               "rock_Roughness.png (24x16)\n  metallic    " + p + "rock_Metallic.png (24x16)\n",
           "Wood -> " + p + "Wood_ORM.png: would pack\n",
           "a/b/Metal 01 -> " + p + "a/b/Metal 01_ORM.png: would pack\n",
           "brick -> " + p + "brick_ORM.png: would pack\n  ao          " + p + "brick_ao.png (24x16)\n  roughness   " + p +
               "brick_rough.png (12x8)\n  metallic    missing, filled with 0\n  sizes differ: ao 24x16, roughness 12x8; packed at 12x8\n",
           "tile -> " + p + "tile_ORM.png: skipped, ambiguous\n  ao          ambiguous: " + p + "tile_AmbientOcclusion.png " + p +
               "tile_ao.png\n",
           proj_.string() + ": 2 images match no role: notes_final.png rock_ao_old.png\n",
           std::string("5 sets: 4 to pack, 0 up to date, 1 skipped, 0 failed in "),
       }) {
    EXPECT_NE(dry.out.find(line), std::string::npos) << line << "\n---\n" << dry.out;
  }
  EXPECT_EQ(dry.out.find("readme"), std::string::npos);

  // The run: every output the same bytes as a single run of its set.
  const fs::path report = tmp_ / "report.json";
  // The report is written outside the project, so it adds nothing to the folder that the next run
  // scans.
  const auto run = batch({"--preset", "orm", "--report", report.string(), proj_.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("tile: ambiguous: 2 files for ao: tile_AmbientOcclusion.png tile_ao.png"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("4 packed, 0 up to date, 1 skipped, 0 failed"), std::string::npos) << run.out;
  for (const auto& [output, roles] : complete_sets()) {
    SCOPED_TRACE(output);
    ASSERT_TRUE(fs::exists(proj_ / output));
    EXPECT_EQ(read_file(proj_ / output), single_run(tmp_, roles));
  }
  EXPECT_FALSE(fs::exists(proj_ / "tile_ORM.png"));
  // The summary's numbers are sets, packed, up to date, skipped and failed. The set brick has the
  // status missing-roles and is still counted among the four packed, while tile is the one
  // skipped. Sets of the project folder come before those of its subfolders.
  EXPECT_EQ(report_lines(report),
            "summary 5 4 0 1 0 False\n"
            "Wood packed ao=Wood-ao.tga,metallic=Wood-metalness.bmp,roughness=Wood-ROUGH.tga - - Wood_ORM.png\n"
            "brick missing-roles ao=brick_ao.png,roughness=brick_rough.png - metallic brick_ORM.png\n"
            "rock packed ao=rock_AO.png,metallic=rock_Metallic.png,roughness=rock_Roughness.png - - rock_ORM.png\n"
            "tile ambiguous roughness=tile_roughness.png ao=2 metallic tile_ORM.png\n"
            "a/b/Metal 01 packed ao=Metal 01.occlusion.png,metallic=Metal 01.Metal.png,roughness=Metal 01.roughness.png - - Metal 01_ORM.png\n");

  // Again: nothing rewritten, and the outputs are not taken for inputs.
  const auto outputs = stamps(proj_, "_ORM.png");
  // A stamp changes even when a file is rewritten with the same bytes, so equal maps before and
  // after show that the re-run left the outputs alone, not merely that it made them again. The
  // count makes sure that there is something to compare.
  ASSERT_EQ(outputs.size(), 4u);
  const auto again = batch({"--preset", "orm", "--report", report.string(), proj_.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("0 packed, 4 up to date, 1 skipped, 0 failed"), std::string::npos) << again.out;
  EXPECT_EQ(stamps(proj_, "_ORM.png"), outputs);
  EXPECT_NE(report_lines(report).find("rock up-to-date "), std::string::npos);
  // The report on standard output, what people read beside it.
  const auto piped = batch({"--preset", "orm", "--report", "-", proj_.string()});
  // When the report takes standard output, the summary people read moves to the error stream;
  // mixed together, the output would no longer parse as JSON. The text is saved to a file because
  // report_lines reads a path.
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("0 packed, 4 up to date, 1 skipped, 0 failed"), std::string::npos) << piped.err;
  testing::write_file(tmp_ / "piped.json", piped.out);
  // The two reports describe the same state, four sets up to date and tile skipped, so their lines
  // agree wherever the report was sent.
  EXPECT_EQ(report_lines(tmp_ / "piped.json"), report_lines(report));

  // A touch alone changes no content: still nothing rewritten.
  fs::last_write_time(proj_ / "Wood-ao.tga", fs::last_write_time(proj_ / "Wood-ao.tga") + std::chrono::seconds(5));
  // The input's new time makes the batch look again, and equal content settles it: the set stays
  // up to date and its output keeps its stamp.
  EXPECT_NE(batch({"--preset", "orm", proj_.string()}).out.find("0 packed, 4 up to date"), std::string::npos);
  EXPECT_EQ(stamps(proj_, "_ORM.png"), outputs);

  // New pixels in one input: only its set is rewritten, as a single run would.
  write_map(proj_ / "a" / "b" / "Metal 01.roughness.png", 99);
  const auto changed = batch({"--preset", "orm", proj_.string()});
  EXPECT_NE(changed.out.find("1 packed, 3 up to date"), std::string::npos) << changed.out;
  const auto after = stamps(proj_, "_ORM.png");
  // For each output the left side says whether its stamp stayed the same, and the right side is
  // true for the three sets that were not touched. So Metal 01 must have been rewritten and the
  // others must not. Had an output vanished, at() would throw.
  for (const auto& [name, stamp] : outputs) EXPECT_EQ(after.at(name) == stamp, name != "a/b/Metal 01_ORM.png") << name;
  EXPECT_EQ(read_file(proj_ / "a/b/Metal 01_ORM.png"), single_run(tmp_, complete_sets()["a/b/Metal 01_ORM.png"]));

  // An output changed by hand may be someone's work: its set fails naming
  // it, the file untouched, until --overwrite. --force and new options rewrite all.
  write_map(proj_ / "rock_ORM.png", 5);
  // The bytes of the edit are kept, to show that the refused run left the file exactly as it was
  // and did not just fail with the right message.
  const std::string edit = read_file(proj_ / "rock_ORM.png");
  const auto edited = batch({"--preset", "orm", proj_.string()});
  EXPECT_NE(edited.err.find("rock: failed: the output " + p + "rock_ORM.png changed since varnello-pack wrote it "
                            "(--overwrite replaces it)"), std::string::npos) << edited.err;
  EXPECT_EQ(read_file(proj_ / "rock_ORM.png"), edit);
  // --force means packing sets that are up to date; it gives no leave to replace a file the batch
  // did not write. Only --overwrite does that, in the next run, and there just rock needs packing,
  // as the other three are still up to date.
  EXPECT_NE(batch({"--preset", "orm", "--force", proj_.string()}).err.find("rock: failed: the output "), std::string::npos);
  EXPECT_NE(batch({"--preset", "orm", "--overwrite", proj_.string()}).out.find("1 packed, 3 up to date"), std::string::npos);
  EXPECT_EQ(read_file(proj_ / "rock_ORM.png"), single_run(tmp_, complete_sets()["rock_ORM.png"]));
  // Nothing has changed since the run before, so the four packed sets are due to --force alone.
  // The run after it packs all four again without --force, because its options are not those the
  // outputs were made with.
  EXPECT_NE(batch({"--preset", "orm", "--force", proj_.string()}).out.find("4 packed, 0 up to date"), std::string::npos);
  EXPECT_NE(batch({"--preset", "orm", "-s", "256x256", proj_.string()}).out.find("4 packed, 0 up to date"), std::string::npos);
  EXPECT_EQ(read_file(proj_ / "brick_ORM.png"), single_run(tmp_, complete_sets()["brick_ORM.png"], {"-s", "256x256"}));
  EXPECT_EQ(leftovers(tmp_.path()), std::vector<std::string>{});
}

// Outputs of the whole tree go into one folder elsewhere. In the template {preset} becomes the
// suffix, "MRA" and not "mra", and {set} is the name without its folder, so "a/b/Metal 01" lands
// beside the others as "Metal 01.tga".
TEST_F(BatchCli, TemplatesPlaceOutputsAndTheirManifestElsewhere) {
  const fs::path out = tmp_ / "out";
  const auto run = batch({"--preset", "mra", "--out", out.string() + "/{preset}/{set}.tga", "--quiet", proj_.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");  // quiet: failures only
  EXPECT_NE(run.err.find("tile: ambiguous"), std::string::npos);
  for (const char* name : {"rock.tga", "Wood.tga", "Metal 01.tga", "brick.tga"}) {
    const Raster r = image::load_image(out / "MRA" / name);
    EXPECT_EQ(r.mode(), Mode::RGB) << name;
  }
  // The manifest lies in the folder of the outputs it records, not in the one scanned: four
  // entries below out, and none beside the inputs.
  EXPECT_EQ(load_manifest(out / "MRA").entries.size(), 4u);
  EXPECT_FALSE(fs::exists(proj_ / std::string(MANIFEST_NAME)));
  // Two sets into one file, and an output that would overwrite an input: failed, not written.
  const auto clash = batch({"--preset", "orm", "--out", "{dir}/{preset}.png", proj_.string()});
  // This template does not name the set, so the sets of the project folder would all go to one
  // "ORM.png". They fail with a message naming the clash, instead of the last one winning.
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find("is also the output of the set"), std::string::npos) << clash.err;
  // Here the set rock would be written to "rock_AO.png", its own ao map. The plan compares outputs
  // with inputs before packing, since afterwards the source would be lost.
  const auto onto = batch({"--preset", "orm", "--out", "{dir}/{set}_AO.png", proj_.string()});
  EXPECT_NE(onto.err.find("rock: failed: the output " + (proj_ / "rock_AO.png").string() + " is an input of the set rock"),
            std::string::npos)
      << onto.err;
  EXPECT_EQ(read_file(proj_ / "rock_AO.png").substr(0, 4), "\x89PNG");
}

// Status 0 means every set is packed or up to date, 1 that a set failed or was skipped or that
// none was found, and 2 a mistake on the command line. A missing role, as metallic here, is
// neither a failure nor worth a line on the error stream.
TEST_F(BatchCli, ExitStatuses) {
  const fs::path good = tmp_ / "good";
  write_map(good / "x_ao.png", 1);
  write_map(good / "x_roughness.png", 2);
  const auto ok = batch({"--preset", "orm", good.string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(batch({"--preset", "orm", good.string()}).status, 0);  // up to date counts as done

  // A broken file fails its set; the others are still packed.
  testing::write_file(good / "y_ao.png", "not a png");
  write_map(good / "z_ao.png", 3);
  const fs::path report = tmp_ / "r.json";
  const auto bad = batch({"--preset", "orm", "--report", report.string(), good.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("varnello-pack: y: failed: "), std::string::npos) << bad.err;
  EXPECT_TRUE(fs::exists(good / "z_ORM.png"));
  // Three sets: z packed, x up to date from the first run, and y failed. The failed set still
  // appears with the file it had and the roles it lacked, so the report can be used to find the
  // broken file.
  EXPECT_EQ(report_lines(report),
            "summary 3 1 1 0 1 False\n"
            "x up-to-date ao=x_ao.png,roughness=x_roughness.png - metallic x_ORM.png\n"
            "y failed ao=y_ao.png - roughness,metallic y_ORM.png\n"
            "z missing-roles ao=z_ao.png - roughness,metallic z_ORM.png\n");

  // In turn: no folder given, a folder that does not exist, a file in place of a folder, an
  // unknown preset, a shard 0 where shards count from 1, and an unknown option.
  const std::vector<std::vector<std::string>> usage = {
      {"--preset", "orm"},
      {"--preset", "orm", (tmp_ / "missing").string()},
      {"--preset", "orm", (good / "x_ao.png").string()},
      {"--preset", "nope", good.string()},
      {"--preset", "orm", "--shard", "0/2", good.string()},
      {"--preset", "orm", "--frobnicate", good.string()},
  };
  for (const auto& args : usage) {
    SCOPED_TRACE(args.back());
    const auto r = batch(args);
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    // Scripts can rely on the program and its subcommand being named first.
    EXPECT_EQ(r.err.rfind("varnello-pack batch: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTry 'varnello-pack batch --help'.\n")) << r.err;
  }
  const auto help = batch({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
  EXPECT_LE(std::count(help.out.begin(), help.out.end(), '\n'), 60);
}

// Each naming convention of texture libraries, painting applications and
// engines in a tree of its own: the sets found, their files by role, and
// the outputs, named as the applications that read them expect.
TEST(BatchConventions, EachLayoutIsFoundAndItsOutputNamed) {
  // Encodes as TIFF outright, whatever the path's ending says, and serves the ".tif" and ".TIF"
  // names below. The cast wraps the sum at 256, which does no harm, as these pixels are never
  // compared.
  const auto tiff = [](const fs::path& p, int seed) {
    Raster r(Mode::RGB, 24, 16);
    for (std::size_t i = 0; i < r.byte_size(); ++i) r.data()[i] = static_cast<std::uint8_t>(i * 3 + static_cast<std::size_t>(seed));
    testing::write_file(p, image::encode_image(r, image::Format::TIFF));
  };
  // What follows the role stays part of the set's name but comes after the suffix in the output.
  // "rock_wall_08_AO_2k.png" belongs to the set "rock_wall_08_2k", and the suffix takes the role's
  // place: "rock_wall_08_ORM_2k.png". The 4K map is thus a set of its own and does not make ao
  // ambiguous. A file named by its role alone takes the folder's name as its set.
  const struct {
    const char* convention;
    std::vector<std::string> files;
    std::string sets;  // set status files ambiguous missing output, a line each, as report_lines gives them
  } cases[] = {
      {"resolution after the role",
       {"rock_wall_08_AO_2k.png", "rock_wall_08_rough_2k.png", "rock_wall_08_Metallic_2k.png", "rock_wall_08_AO_4K.png"},
       "rock_wall_08_2k packed ao=rock_wall_08_AO_2k.png,metallic=rock_wall_08_Metallic_2k.png,"
       "roughness=rock_wall_08_rough_2k.png - - rock_wall_08_ORM_2k.png\n"
       "rock_wall_08_4K missing-roles ao=rock_wall_08_AO_4K.png - roughness,metallic rock_wall_08_ORM_4K.png\n"},
      {"level of detail and version, any case",
       {"crate_AO_lod0.png", "crate_roughness_lod0.png", "pipe_Metal_V002.png"},
       "crate_lod0 missing-roles ao=crate_AO_lod0.png,roughness=crate_roughness_lod0.png - metallic crate_ORM_lod0.png\n"
       "pipe_V002 missing-roles metallic=pipe_Metal_V002.png - ao,roughness pipe_ORM_V002.png\n"},
      {"UDIM tiles",
       {"Hero_Skin_AO.1001.png", "Hero_Skin_Roughness.1001.png", "Hero_Skin_AO.1002.png"},
       "Hero_Skin.1001 missing-roles ao=Hero_Skin_AO.1001.png,roughness=Hero_Skin_Roughness.1001.png - metallic "
       "Hero_Skin_ORM.1001.png\n"
       "Hero_Skin.1002 missing-roles ao=Hero_Skin_AO.1002.png - roughness,metallic Hero_Skin_ORM.1002.png\n"},
      {"a painting application's mixed AO",
       {"barrel_Mixed_AO.png", "barrel_Roughness.png", "barrel_Metallic.png"},
       "barrel packed ao=barrel_Mixed_AO.png,metallic=barrel_Metallic.png,roughness=barrel_Roughness.png - - "
       "barrel_ORM.png\n"},
      {"upper-case endings and .tif",
       {"door_AO.PNG", "door_Roughness.tif", "door_Metallic.TIF"},
       "door packed ao=door_AO.PNG,metallic=door_Metallic.TIF,roughness=door_Roughness.tif - - door_ORM.png\n"},
      {"a folder per material",
       {"oak_planks/ao.png", "oak_planks/Roughness.png", "oak_planks/metallic_2k.png"},
       "oak_planks/oak_planks missing-roles ao=ao.png,roughness=Roughness.png - metallic oak_planks_ORM.png\n"
       "oak_planks/oak_planks_2k missing-roles metallic=metallic_2k.png - ao,roughness oak_planks_ORM_2k.png\n"},
      {"a scanned library: the resolution before the role; dashes and spaces",
       {"id_4K_AO.jpg", "id_4K_Roughness.jpg", "Old Wall-ao.png", "Old Wall-metalness.png"},
       "Old Wall missing-roles ao=Old Wall-ao.png,metallic=Old Wall-metalness.png - roughness Old Wall_ORM.png\n"
       "id_4K missing-roles ao=id_4K_AO.jpg,roughness=id_4K_Roughness.jpg - metallic id_4K_ORM.png\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.convention);
    // A tree and a temporary folder for each convention, so files of one cannot complete or
    // confuse the sets of another.
    testing::TempDir tmp;
    const fs::path proj = tmp / "proj";
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const fs::path file = proj / c.files[i];
      fs::create_directories(file.parent_path());
      const std::string ending = file.extension().string();
      // The upper-case ".PNG" is encoded as PNG by name here, because write_map compares endings
      // in lower case only. The remaining endings in the table, .tif and .TIF, go to the TIFF
      // helper.
      if (ending == ".png" || ending == ".jpg") write_map(file, static_cast<int>(i));
      else if (ending == ".PNG") testing::write_file(file, image::encode_image(Raster(Mode::RGB, 24, 16), image::Format::PNG));
      else tiff(file, static_cast<int>(i));
    }
    const fs::path report = tmp / "report.json";
    const auto r = batch({"--preset", "orm", "--report", report.string(), proj.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string lines = report_lines(report);
    // The summary is cut off up to the first line break, as the table lists only the sets.
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), c.sets);
    for (const auto& e : fs::recursive_directory_iterator(proj)) {
      const std::string name = e.path().filename().string();
      if (name.find("_ORM") != std::string::npos) {
        // The inputs are 24x16 throughout and none has "_ORM" in its name, so this looks at the
        // outputs alone: no convention may change the size.
        EXPECT_EQ(image::probe_input(e.path()).size, (Size{24, 16})) << name;
      }
    }
  }
}

// A studio file beside the textures, or above them, sets the names this
// studio uses and the batch's defaults; --print-config tells where each rule
// came from; a mistake is a usage error naming its line and column.
TEST(BatchStudioFile, ItsRulesNameTheSetsAndItsMistakesTheirPlace) {
  testing::TempDir tmp;
  // The studio file goes into proj while the batch is given the folder a below it, so the test
  // also shows that the file is looked for upwards from the folder.
  const fs::path proj = tmp / "proj", a = proj / "a";
  for (const char* name : {"T_Barrel_R.png", "T_Barrel_M.png", "T_Barrel_AO.png", "T_Barrel_Mixed_AO.png", "rock_amb.png",
                           "rock_rough_hero.png", "rock_metal.png"}) {
    write_map(a / name, 1);
  }
  // What the rules do to the seven files: the single letters R and M become roles; T_Barrel has
  // two ao files, of which the preferred mixed one is taken; "amb" now means ao; "metal" no longer
  // means anything, so rock_metal.png joins no set; and "hero" is a token, which makes
  // rock_rough_hero.png the set rock_hero, written as "rock_ORM_hero.tga".
  testing::write_file(proj / "varnello-pack.toml",
                      "[roles]\n"
                      "add = { ao = [\"amb\"] }\n"
                      "remove = [\"metal\"]\n"
                      "short = { R = \"roughness\", M = \"metallic\" }\n"
                      "prefer = { ao = \"mixed_ao\" }\n"
                      "[tokens]\n"
                      "patterns = [\"hero\"]\n"
                      "[batch]\n"
                      "preset = \"orm\"\n"
                      "out = \"{dir}/{set}_{preset}{tokens}.tga\"\n");
  const fs::path report = tmp / "r.json";
  const auto run = batch({"--report", report.string(), a.string()});  // the preset is the file's
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(report_lines(report),
            "summary 3 3 0 0 0 False\n"
            "T_Barrel packed ao=T_Barrel_Mixed_AO.png,metallic=T_Barrel_M.png,roughness=T_Barrel_R.png - - T_Barrel_ORM.tga\n"
            "rock missing-roles ao=rock_amb.png - roughness,metallic rock_ORM.tga\n"
            "rock_hero missing-roles roughness=rock_rough_hero.png - ao,metallic rock_ORM_hero.tga\n");
  const auto shown = batch({"--print-config", a.string()});
  EXPECT_EQ(shown.status, 0);
  for (const std::string& line : {"studio file: " + (proj / "varnello-pack.toml").string() + "\n",
                                 std::string("  roles.short.M = metallic (line 4)\n"),
                                 std::string("  metallic: metallic metalness m (varnello-pack.toml)\n"),
                                 std::string("  ao: ao occlusion ambientocclusion ambient_occlusion mixed_ao amb "
                                             "(varnello-pack.toml); mixed_ao wins (varnello-pack.toml)\n"),
                                 std::string("preset: orm (varnello-pack.toml)\n")}) {
    EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;
  }
  // Without the file the built-in rules hold: no short suffixes, two AO files.
  const fs::path plain = tmp / "plain.toml";
  // A file named with --config takes the place of the upward search, so the rules in proj have no
  // say in this run.
  testing::write_file(plain, "");
  const auto builtin = batch({"--config", plain.string(), "--preset", "orm", "--dry-run", a.string()});
  EXPECT_NE(builtin.out.find("T_Barrel -> " + (a / "T_Barrel_ORM.png").string() + ": skipped, ambiguous"), std::string::npos)
      << builtin.out;
  // The four are names only the studio's rules understood. rock_metal.png is not among them, since
  // "metal" is a built-in alias again.
  EXPECT_NE(builtin.out.find("4 images match no role: T_Barrel_M.png T_Barrel_R.png rock_amb.png rock_rough_hero.png"),
            std::string::npos)
      << builtin.out;

  const struct {
    const char* text;
    const char* error;  // after "FILE:"
  } mistakes[] = {
      {"[roles\n", "1:7: "},
      {"[roles]\nadd = { foo = [\"x\"] }\n", "2:9: unknown role foo; known are "},
      {"[roles]\nremove = [\"nope\"]\n", "2:11: no alias nope to remove"},
      {"[roles]\nprefer = { ao = \"rough\" }\n", "2:17: rough is no alias of ao"},
      {"[roles]\nshort = { MM = \"metallic\" }\n", "2:11: a short suffix is one letter"},
      {"[tokens]\npatterns = [\"(\"]\n", "2:13: not a pattern: ("},
      {"[batch]\npreset = 3\n", "2:10: batch.preset takes text"},
      {"[batch]\nout = \"{nope}.png\"\n", "2:7: unknown placeholder {nope}"},
      {"[bacth]\n", "1:2: unknown key bacth in the studio file"},
      {"[presets.t]\nr = \"ao\"\n", "1:10: [presets.t] needs a suffix"},
      {"[presets.t]\nsuffix = \"T/2\"\nr = \"ao\"\n", "2:10: a suffix is letters and digits: T/2"},
      {"[presets.T]\nsuffix = \"T\"\nr = \"ao\"\n", "1:10: a preset's name is lower-case"},
      {"[presets.orm]\nsuffix = \"T\"\nr = \"ao\"\n", "1:10: the preset orm is built in"},
      {"[presets.t]\nsuffix = \"T\"\nr = \"rough\"\n", "3:5: unknown channel rough; a channel is a role"},
      {"[presets.t]\nsuffix = \"T\"\nr = \"normal\"\n", "3:5: unknown channel normal;"},
      {"[presets.t]\nsuffix = \"T\"\nr = \"ao\"\ng = 256\n", "4:5: [presets.t] g takes a constant from 0 to 255"},
      {"[presets.t]\nsuffix = \"T\"\nr = 0\n", "1:10: [presets.t] takes at least one channel from a role"},
      {"[presets.t]\nsuffix = \"T\"\nr = \"ao\"\nmissing = { ao = -1 }\n", "4:18: a missing role's value is 0 to 255"},
      {"[presets.t]\nsuffix = \"T\"\nr = \"ao\"\nmissing = { rgh = 1 }\n", "4:13: unknown role rgh in [presets.t] missing"},
      {"[presets.t]\nsuffix = \"T\"\nr = \"ao\"\ndepth = 12\n", "4:9: [presets.t] depth is 8 or 16"},
      {"[presets.t]\nsuffix = \"T\"\nr = \"ao\"\nalpha = 1\n", "4:1: unknown key alpha in [presets.t]"},
  };
  for (const auto& m : mistakes) {
    SCOPED_TRACE(m.text);
    const fs::path file = tmp / "bad.toml";
    testing::write_file(file, m.text);
    const auto r = batch({"--config", file.string(), "--preset", "orm", a.string()});
    EXPECT_EQ(r.status, 2);
    // Only the start of the message is compared, so the table can leave out endings such as the
    // list of known roles. The file's path comes before the line and column, in the form editors
    // can jump to.
    EXPECT_EQ(r.err.rfind("varnello-pack batch: " + file.string() + ":" + m.error, 0), 0u) << r.err;
    // The single command line refuses the file alike.
    const auto single = pack({"--config", file.string(), "--list-presets"});
    EXPECT_EQ(single.status, 2);
    EXPECT_EQ(single.err.rfind("varnello-pack: " + file.string() + ":" + m.error, 0), 0u) << single.err;
  }
}

// A studio file's preset packs, in a batch and on the single command line,
// the bytes of the recipe spelled out channel by channel, and splits back
// to the role files that pack to it again.
TEST(BatchStudioFile, ACustomPresetIsItsRecipeOnEveryRoad) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj", a = proj / "a";
  // The set full has every role the two presets take, and the set only has just roughness, so the
  // values for missing roles are tried as well. "disp" is an alias of height.
  write_map(a / "full_ao.png", 1);
  write_map(a / "full_rough.png", 2);
  write_map(a / "full_disp.png", 3);
  write_map(a / "only_rough.png", 4);
  // terrain mixes the kinds of channel: a plain role, an inverted one, a constant, and a height
  // with its own value when missing. wide-mask asks for 16 bits and has no alpha channel. Both
  // suffixes differ from the presets' names, so a file named by the wrong one would be noticed.
  testing::write_file(proj / "varnello-pack.toml",
                      "[presets.terrain]\n"
                      "suffix = \"TRM\"\n"
                      "description = \"terrain blend mask\"\n"
                      "r = \"ao\"\n"
                      "g = \"1-roughness\"\n"
                      "b = 77\n"
                      "a = \"height\"\n"
                      "missing = { height = 10 }\n"
                      "[presets.wide-mask]\n"
                      "suffix = \"WM\"\n"
                      "r = \"1-ao\"\n"
                      "g = \"smoothness\"\n"
                      "b = \"height\"\n"
                      "depth = 16\n");
  const auto file = [&](const char* name) { return (a / name).string(); };
  struct Case {
    std::string preset, set;
    std::map<std::string, std::string> roles;
    std::vector<std::string> recipe;  // the same map from -r -g -b -a
  };
  // What split writes: the roles of the channels, not the constants.
  const std::map<std::string, std::vector<std::string>> split_files = {
      {"terrain", {"AO.png", "Height.png", "Roughness.png"}}, {"wide-mask", {"AO.png", "Height.png", "Smoothness.png"}}};
  // The constants in the recipes are worked out by hand. A missing height is 10 in terrain because
  // its preset says so; in wide-mask it is the built-in 128, which at 16 bits is 128 * 257 =
  // 32896. A missing ao is 255, so "1-ao" gives 0, written as such and left out of the inversion.
  const std::vector<Case> cases = {
      {"terrain", "full", {{"ao", "full_ao.png"}, {"roughness", "full_rough.png"}, {"height", "full_disp.png"}},
       {"-r", file("full_ao.png"), "-g", file("full_rough.png"), "--invert", "g", "-b", "=77", "-a", file("full_disp.png")}},
      {"terrain", "only", {{"roughness", "only_rough.png"}},
       {"-r", "=255", "-g", file("only_rough.png"), "--invert", "g", "-b", "=77", "-a", "=10"}},
      // Smoothness from roughness inverted; the missing ao's 255 inverted; height's 128 at 16 bits.
      {"wide-mask", "full", {{"ao", "full_ao.png"}, {"roughness", "full_rough.png"}, {"height", "full_disp.png"}},
       {"-r", file("full_ao.png"), "-g", file("full_rough.png"), "--invert", "rg", "-b", file("full_disp.png"), "--depth", "16"}},
      {"wide-mask", "only", {{"roughness", "only_rough.png"}},
       {"-r", "=0", "-g", file("only_rough.png"), "--invert", "g", "-b", "=32896", "--depth", "16"}},
  };
  // Both presets write into one folder outside the project, told apart by the suffix that {preset}
  // becomes: full_TRM.png, only_TRM.png, full_WM.png and only_WM.png.
  for (const std::string preset : {"terrain", "wide-mask"}) {
    const auto r = batch({"--preset", preset, "--out", (tmp / "out" / "{set}_{preset}.png").string(), a.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset + " " + c.set);
    // The table's recipe is copied, as the output option has to be appended and the cases are
    // constant.
    std::vector<std::string> recipe = c.recipe;
    recipe.insert(recipe.end(), {"-o", (tmp / "recipe.png").string()});
    const auto by_recipe = pack(recipe);
    ASSERT_EQ(by_recipe.status, 0) << by_recipe.err;
    const std::string wanted = read_file(tmp / "recipe.png");
    const std::string suffix = c.preset == "terrain" ? "TRM" : "WM";
    EXPECT_EQ(read_file(tmp / "out" / (c.set + "_" + suffix + ".png")), wanted);
    // The single command line finds the studio file from its folder up, or is told it.
    std::vector<std::string> single = {"-C", a.string(), PACK, "--preset=" + c.preset};
    // Bare file names are enough here, because env -C starts the program in the folder a. This
    // process keeps its own working folder, and the output is given by its full path.
    for (const auto& [role, name] : c.roles) single.insert(single.end(), {"--" + role, name});
    single.insert(single.end(), {"-o", (tmp / "single.png").string()});
    const auto found = platform::run_process("/usr/bin/env", single, platform::Output::Capture);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(read_file(tmp / "single.png"), wanted);
    std::vector<std::string> told = {"--config", (proj / "varnello-pack.toml").string(), "--preset", c.preset};
    // Run from the test's own folder, where no upward search would reach proj, so both the studio
    // file and the maps are given by full paths.
    for (const auto& [role, name] : c.roles) told.insert(told.end(), {"--" + role, (a / name).string()});
    told.insert(told.end(), {"-o", (tmp / "told.png").string()});
    const auto given = pack(told);
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(read_file(tmp / "told.png"), wanted);

    // Split by the preset the studio file found from the folder holds.
    const fs::path parts = tmp / "split" / (c.preset + "-" + c.set);
    // One folder for each preset and set, so the listing below finds the files of this split and
    // no others.
    fs::create_directories(parts);
    const auto split = platform::run_process(
        "/usr/bin/env", {"-C", a.string(), PACK, "split", (tmp / "out" / (c.set + "_" + suffix + ".png")).string(),
                         "--preset", c.preset, "-o", (parts / "{role}.png").string()},
        platform::Output::Capture);
    ASSERT_EQ(split.status, 0) << split.err;
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(parts)) written.push_back(e.path().filename().string());
    // A directory is listed in no promised order, so the names are sorted before the comparison.
    // Both sets split into the same files: a channel that was filled in for a missing role is
    // written like any other, while terrain's constant blue has no role and no file.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, split_files.at(c.preset));
    std::vector<std::string> repack = {"--config", (proj / "varnello-pack.toml").string(), "--preset", c.preset,
                                       "-o", (tmp / "repacked.png").string()};
    // Turns each written file back into an option: "Height.png" has the stem "Height" and becomes
    // "--height". tolower is given an unsigned char because negative values are undefined for it.
    for (const std::string& name : written) {
      std::string role = fs::path(name).stem().string();
      std::transform(role.begin(), role.end(), role.begin(), [](unsigned char ch) { return std::tolower(ch); });
      repack.insert(repack.end(), {"--" + role, (parts / name).string()});
    }
    const auto repacked = pack(repack);
    ASSERT_EQ(repacked.status, 0) << repacked.err;
    // The round trip has to end in the very bytes it started from, so the values of channels,
    // their inversion and their depth must survive both the split and the repacking.
    EXPECT_EQ(read_file(tmp / "repacked.png"), wanted);
  }
  // Told the studio file, from anywhere; the inverse undone, as Pillow reads
  // the files: the role files the set began with.
  const fs::path told_parts = tmp / "split" / "told";
  fs::create_directories(told_parts);
  // {map} stands for the map's name without the preset's suffix, so "full_TRM.png" gives
  // "full_AO.png" and not "full_TRM_AO.png".
  const auto told_split = pack({"split", (tmp / "out" / "full_TRM.png").string(), "--config",
                                (proj / "varnello-pack.toml").string(), "--preset", "terrain", "-o",
                                (told_parts / "{map}_{role}.png").string()});
  ASSERT_EQ(told_split.status, 0) << told_split.err;
  // Pixel values are compared, not file bytes, as two encoders may compress the same image
  // differently. Pillow does the decoding, so a fault shared by the program's own reader and
  // writer would not cancel out.
  const auto pixels = [](const fs::path& image) {
    return testing::run_python({"-c", "import sys; from PIL import Image; print(list(Image.open(sys.argv[1]).getdata()))",
                                image.string()});
  };
  // terrain stores roughness inverted: the first pixel of full_rough.png is 62, packed as 193, and
  // the split has to give 62 again.
  for (const auto& [part, role_file] :
       {std::pair{"full_AO.png", "full_ao.png"}, std::pair{"full_Roughness.png", "full_rough.png"},
        std::pair{"full_Height.png", "full_disp.png"}}) {
    EXPECT_EQ(pixels(told_parts / part), pixels(a / role_file)) << part;
  }
  // Listed beside the built-in ones, names and layouts.
  const auto names = platform::run_process("/usr/bin/env", {"-C", a.string(), PACK, "--list-presets", "--names"},
                                           platform::Output::Capture);
  // The studio's presets come after the built-in ones, in the order of the file. The whole output
  // is compared, so a change in the built-in list shows here as well.
  EXPECT_EQ(names.out, "orm\nordp\nmra\nhdrp-mask\nhdrp-detail\nurp-metallic\nterrain\nwide-mask\n");
  const auto listed = pack({"--list-presets", "--config", (proj / "varnello-pack.toml").string()});
  const auto shown = batch({"--print-config", a.string()});
  for (const auto& [text, line] :
       {std::pair{listed.out, "terrain       ao         1-roughness 77         height      TRM\n"
                              "    terrain blend mask; missing height 10\n"},
        std::pair{listed.out, "wide-mask     1-ao       smoothness height     -           WM\n    studio preset; 16-bit\n"},
        std::pair{shown.out, "  presets.terrain = R ao G 1-roughness B 77 A height, suffix TRM, missing height 10 (line 1)\n"},
        std::pair{shown.out, "presets: orm, ordp, mra, hdrp-mask, hdrp-detail, urp-metallic (built in), terrain "
                             "(varnello-pack.toml), wide-mask (varnello-pack.toml)\n"}}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // Outside the project only the built-in presets are known.
  const auto elsewhere = pack({"--preset", "terrain", "--ao", file("full_ao.png"), "-o", (tmp / "x.png").string()});
  // The program runs outside the project here and is given no --config, so the name terrain means
  // nothing to it and is refused as a usage error.
  EXPECT_EQ(elsewhere.status, 2);
  EXPECT_NE(elsewhere.err.find("unknown preset terrain"), std::string::npos) << elsewhere.err;
  const auto split_elsewhere = pack({"split", (tmp / "out" / "full_TRM.png").string(), "--preset", "terrain"});
  EXPECT_EQ(split_elsewhere.status, 2);
  EXPECT_EQ(split_elsewhere.err.rfind("varnello-pack split: unknown preset terrain (presets: orm,", 0), 0u) << split_elsewhere.err;
  // In the project a name that is no preset is one too, the studio's offered.
  const auto misspelt = platform::run_process(
      "/usr/bin/env", {"-C", a.string(), PACK, "split", (tmp / "out" / "full_TRM.png").string(), "--preset", "terain"},
      platform::Output::Capture);
  EXPECT_EQ(misspelt.status, 2);
  EXPECT_EQ(misspelt.err.rfind("varnello-pack split: unknown preset terain; did you mean terrain?", 0), 0u) << misspelt.err;

  // A changed layout under the same name packs again.
  std::string toml = read_file(proj / "varnello-pack.toml");
  // Six characters are replaced by six, so the rest of the file keeps its place. If the text were
  // not found, replace would throw for a position past the end, so a reworded preset above cannot
  // turn this into an edit that changes nothing.
  toml.replace(toml.find("b = 77"), 6, "b = 78");
  testing::write_file(proj / "varnello-pack.toml", toml);
  const auto again = batch({"--preset", "terrain", "--out", (tmp / "out" / "{set}_{preset}.png").string(), a.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(read_file(tmp / "out" / "full_TRM.png"), read_file(tmp / "recipe.png"));
}

// Enough sets that the re-run looks them up on several threads: each is
// still up to date, or packed again once its input changed.
TEST(BatchRerun, ManySetsLookedUpOnSeveralThreadsKeepTheirVerdicts) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj";
  // A single tiny image is encoded once and written 1200 times. The sets then differ by name and
  // folder only, so a verdict given to the wrong set cannot be excused by its pixels, and the
  // setup stays quick.
  const auto one = testing::encode_with_libpng(Raster(Mode::L, 4, 4));
  const auto numbered = [](const char* before, int n, const char* after) {
    std::ostringstream name;
    name << before << n << after;
    return name.str();
  };
  for (int f = 0; f < 12; ++f) fs::create_directories(proj / numbered("f", f, ""));
  // Folder f7 gets the maps whose number leaves 7 when divided by 12. 607 is 50 * 12 + 7, so s607
  // is found there by the change below. Each folder holds 100 sets.
  for (int i = 0; i < 1200; ++i) testing::write_file(proj / numbered("f", i % 12, "") / numbered("s", i, "_ao.png"), one);
  ASSERT_EQ(batch({"--preset", "orm", "--quiet", proj.string()}).status, 0);
  const fs::path report = tmp / "r.json";
  write_map(proj / "f7" / "s607_ao.png", 3, 4, 4);
  const auto again = batch({"--preset", "orm", "--quiet", "--jobs", "8", "--report", report.string(), proj.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string lines = report_lines(report);
  // Exactly one set is packed again and 1199 are up to date. Its line carries the status
  // missing-roles, since only ao exists, and not up-to-date, which is how the changed set is
  // recognised.
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "summary 1200 1 1199 0 0 False");
  EXPECT_NE(lines.find("\nf7/s607 missing-roles ao=s607_ao.png"), std::string::npos) << lines.substr(0, 2000);
}

// Every odd tree ends in a message naming what is wrong, and nothing the
// batch did not write is changed.
TEST(BatchNeverDestroys, EveryOddSetIsToldAndNothingForeignIsChanged) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj";
  write_map(proj / "T_Door_ao.png", 1);
  write_map(proj / "T_Door_roughness.png", 2);
  // An output that is already there and in no manifest. It is plain text, so any write by the
  // batch, even of a valid image, would be seen in the comparisons below.
  testing::write_file(proj / "T_Door_ORM.png", "hand-made");
  write_map(proj / "pipe_ao.png", 3);
  // Opening a FIFO for reading waits until someone writes to it, and nobody does. The batch has to
  // look at the file's type first, or this test would hang.
  ASSERT_EQ(::mkfifo((proj / "pipe_roughness.png").c_str(), 0644), 0);
  write_map(proj / "lost_ao.png", 4);
  fs::create_symlink(tmp / "nowhere.png", proj / "lost_roughness.png");
  // The preset orm has no channel for height, so this set has a file but nothing to pack, which is
  // told apart from a set that lacks roles.
  write_map(proj / "cliff_height.png", 5);
  write_map(proj / "brick_ao.png", 6);
  write_map(proj / "brick_roughness.png", 7, 12, 8);
  const std::string p = proj.string() + "/";

  const struct {
    std::vector<std::string> extra;
    std::vector<std::string> told;  // on the error stream
  } cases[] = {
      {{},
       {"T_Door: failed: the output " + p + "T_Door_ORM.png exists and was not written by varnello-pack "
        "(--overwrite replaces it)\n",
        "pipe: failed: the roughness file " + p + "pipe_roughness.png is a FIFO\n",
        "lost: failed: the roughness file " + p + "lost_roughness.png is a link to nothing\n",
        "cliff: no-inputs: none of its files feeds the preset's channels (height: cliff_height.png)\n",
        "brick: warning: sizes differ: ao 24x16, roughness 12x8; packed at 12x8\n"}},
      {{"--strict", "--require", "ao,roughness"},
       {"brick: failed: sizes differ: ao 24x16, roughness 12x8; packed at 12x8 (--strict)\n"}},
  };
  for (const auto& c : cases) {
    // --force is given on purpose: even a run told to pack everything must leave the foreign
    // T_Door_ORM.png alone.
    std::vector<std::string> args = {"--preset", "orm", "--force"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(proj.string());
    // The first case packs brick with a warning about its sizes. With --strict the same warning
    // becomes a failure, and the required ao and roughness, which brick has, show that it fails
    // for its sizes and not for a missing role.
    const auto r = batch(args);
    EXPECT_EQ(r.status, 1);
    for (const std::string& line : c.told) EXPECT_NE(r.err.find("varnello-pack: " + line), std::string::npos) << line << r.err;
    EXPECT_EQ(read_file(proj / "T_Door_ORM.png"), "hand-made");
  }
  // --require: metallic is missing from every set, so none is packed.
  EXPECT_NE(batch({"--preset", "orm", "--require", "metallic", proj.string()})
                .err.find("brick: failed: no file for metallic, which --require asks for"),
            std::string::npos);
  const auto over = batch({"--preset", "orm", "--overwrite", proj.string()});
  EXPECT_NE(over.out.find(" T_Door -> " + p + "T_Door_ORM.png"), std::string::npos) << over.out << over.err;
  // Decoding the file proves that the text was replaced by a real map of the inputs' size.
  EXPECT_EQ(image::load_image(proj / "T_Door_ORM.png").size(), (Size{24, 16}));

  // Nothing to pack at all: exit 1, saying where and what was seen.
  const fs::path empty = tmp / "empty";
  write_map(empty / "notes.png", 1);
  const auto none = batch({"--preset", "orm", "--dry-run", empty.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "varnello-pack batch: no texture set found in " + empty.string() + " (1 image seen)\n" +
                          empty.string() + ": 1 image matches no role: notes.png\n");
}

// The refusals that list formats or their endings are built from the format
// table; they read as before.
TEST(BatchFormats, RefusalsReadAsBefore) {
  // The folder "d" does not exist. It may be named all the same, because the options are checked
  // before any folder is opened, and the error about the template or the depth is the one
  // reported.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--preset", "orm", "--out", "{dir}/{set}.gif", "d"},
       "the output template must end in .jpg, .jpeg, .png, .bmp, .tga or .tiff: {dir}/{set}.gif"},
      {{"--preset", "orm", "--depth", "16", "--out", "{dir}/{set}.bmp", "d"}, "--depth 16 needs a .png or .tiff output"},
      {{"--preset", "orm", "--depth", "16", "--out", "{dir}/{set}.jpeg", "d"}, "--depth 16 needs a .png or .tiff output"},
      {{"--preset", "hdrp-mask", "--out", "{dir}/{set}.jpeg", "d"},
       "the preset hdrp-mask has an alpha channel, which JPEG cannot hold"},
  };
  for (const auto& c : cases) {
    const auto r = batch(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    // Only the first line is compared; the hint to try --help follows on the next.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "varnello-pack batch: " + c.error);
  }
  for (const char* ending : {".png", ".tiff"}) {
    testing::TempDir tmp;
    const auto r = batch({"--preset", "hdrp-mask", "--depth", "16", "--dry-run", "--out",
                          (tmp / ("{set}" + std::string(ending))).string(), tmp.path().string()});
    // The counterpart of the refusals: with an alpha channel at 16 bits both formats are accepted.
    // The run gets past the options and ends only because the folder holds no images, which needs
    // no packing to show.
    EXPECT_EQ(r.err, "varnello-pack batch: no texture set found in " + tmp.path().string() + " (0 images seen)\n")
        << ending;
  }
}

TEST(BatchPresets, EveryPresetDepthAndFormatIsTheSingleRunsBytes) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj";
  // The keys are the option names single_run passes on. Numbered in the map's order, ao gets seed
  // 1, detail 2, height 3, metallic 4 and roughness 5, so a channel fed from the wrong role
  // changes the bytes.
  const std::map<std::string, fs::path> full = {{"ao", proj / "full_ao.png"},         {"roughness", proj / "full_rough.png"},
                                                {"metallic", proj / "full_metal.png"}, {"height", proj / "full_disp.png"},
                                                {"detail", proj / "full_detail.tga"}};
  int seed = 0;
  for (const auto& [role, file] : full) write_map(file, ++seed);
  write_map(proj / "only_roughness.png", 40);  // smoothness from it, the rest the presets' values
  struct Case {
    std::string preset, ending;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"ordp", ".png", {}},           {"mra", ".tiff", {}},
      {"hdrp-mask", ".png", {}},      {"hdrp-mask", ".tga", {"-s", "256x256"}},
      {"urp-metallic", ".tiff", {}},  {"orm", ".png", {"--depth", "16"}},
      {"hdrp-mask", ".tiff", {"--depth", "16"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset + c.ending + (c.options.empty() ? "" : " " + c.options[0]));
    std::vector<std::string> args = {"--preset", c.preset, "--out", (tmp / "out" / ("{set}_{preset}" + c.ending)).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(proj.string());
    const auto r = batch(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string suffix(engine::find_preset(c.preset)->suffix);
    std::map<std::string, fs::path> used;
    for (const auto& [role, file] : full) {
      // The single run gets only the roles this preset uses, while the batch finds all five files
      // and has to leave out the rest by itself. value() throws if a key above is no known role.
      if (engine::find_preset(c.preset)->uses(engine::find_role(role).value())) used[role] = file;
    }
    EXPECT_EQ(read_file(tmp / "out" / ("full_" + suffix + c.ending)), single_run(tmp, used, c.options, c.preset, c.ending));
    EXPECT_EQ(read_file(tmp / "out" / ("only_" + suffix + c.ending)),
              single_run(tmp, {{"roughness", proj / "only_roughness.png"}}, c.options, c.preset, c.ending));
  }
  // JPEG has no alpha channel, so the mask map is refused as a usage error before anything is
  // packed.
  const auto jpeg = batch({"--preset", "hdrp-mask", "--out", "{dir}/{set}.jpg", proj.string()});
  EXPECT_EQ(jpeg.status, 2);
  EXPECT_NE(jpeg.err.find("alpha"), std::string::npos) << jpeg.err;
}

TEST(BatchShards, SeparateProcessesAreDisjointAndCoverEverySet) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj";
  std::set<std::string> all;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "set" + std::to_string(i);
    // Two folders make the shards meet in more than one manifest, and the folder becomes part of
    // the set's name in the report, as in "odd/set7".
    const fs::path dir = proj / (i % 2 ? "odd" : "even");
    write_map(dir / (name + "_ao.png"), i, 4, 4);
    write_map(dir / (name + "_roughness.png"), i + 1, 4, 4);
    all.insert((i % 2 ? "odd/" : "even/") + name);
  }
  // The three shards at once, sharing the folders and their manifests.
  std::vector<std::thread> runs;
  std::vector<platform::ProcessResult> results(3);
  for (int k = 1; k <= 3; ++k) {
    // k is captured by value, as the loop has moved on by the time the thread reads it. Each
    // thread writes its own element of results, whose size is fixed beforehand, so no lock is
    // needed.
    runs.emplace_back([&, k] {
      results[static_cast<std::size_t>(k - 1)] =
          batch({"--preset", "orm", "--shard", std::to_string(k) + "/3", "--report",
                 (tmp / ("shard" + std::to_string(k) + ".json")).string(), proj.string()});
    });
  }
  for (auto& t : runs) t.join();
  // A multiset keeps duplicates: a set packed by two shards would make it larger than all. The
  // size check therefore shows that the shards are disjoint, and the comparison as a plain set
  // that none was left out.
  std::multiset<std::string> packed;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(results[static_cast<std::size_t>(k - 1)].status, 0) << results[static_cast<std::size_t>(k - 1)].err;
    std::istringstream lines(report_lines(tmp / ("shard" + std::to_string(k) + ".json")));
    std::string line;
    std::getline(lines, line);  // summary
    int in_shard = 0;
    while (std::getline(lines, line)) {
      EXPECT_NE(line.find(" missing-roles "), std::string::npos) << line;
      // These names hold no spaces, so the first space ends the set's name.
      packed.insert(line.substr(0, line.find(' ')));
      ++in_shard;
    }
    // A shard without any sets would still leave the others disjoint and complete, so that each
    // one did some of the work is checked separately.
    EXPECT_GT(in_shard, 0) << "shard " << k;
  }
  EXPECT_EQ(packed.size(), all.size());
  EXPECT_EQ(std::set<std::string>(packed.begin(), packed.end()), all);
  // Every shard's record kept, though they wrote the same manifests.
  const auto whole = batch({"--preset", "orm", proj.string()});
  // Had one process overwritten another's entries in a shared manifest, this run would pack those
  // sets again instead of finding all 30 up to date.
  EXPECT_NE(whole.out.find("30 sets: 0 packed, 30 up to date"), std::string::npos) << whole.out;
}


// Sets large enough that a batch on two workers is still at work when
// signalled after its second.
void write_interruptible_sets(const fs::path& proj, int sets) {
  // All three roles of orm are written, so these sets are packed and not missing-roles, and the
  // summaries of the tests below stay simple. The seeds i, i+1 and i+2 keep the maps of one set
  // apart.
  for (int i = 0; i < sets; ++i) {
    const std::string set = std::to_string(i);
    write_map(proj / std::string("s").append(set).append("_ao.png"), i, 384, 384);
    write_map(proj / std::string("s").append(set).append("_roughness.png"), i + 1, 384, 384);
    write_map(proj / std::string("s").append(set).append("_metallic.png"), i + 2, 384, 384);
  }
}

TEST(BatchInterrupted, SigtermStopsCleanlyAndTheRerunFinishesTheRest) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj";
  constexpr int SETS = 40;
  write_interruptible_sets(proj, SETS);
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt";
  const fs::path report = tmp / "report.json";
  testing::RunningProgram run({PACK, "batch", "--preset", "orm", "--jobs", "2", "--report", report.string(), proj.string()},
                              {.out = out, .err = err, .env = {}});
  // Signalled once the first sets are done, long before all are.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The output goes to a file, which is polled for the progress mark of the second finished set,
  // "[2/" of "[2/40]". The deadline only keeps a stuck program from hanging the test; it is not
  // part of what is tested.
  while (read_file(out).find("[2/") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.signal(SIGTERM);
  const int status = run.wait();
  // The program must die of the signal itself, not exit with a status of its own, so that a shell
  // or a build tool that started it can tell an interruption from a failure.
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended with " << status << "\n" << read_file(out) << read_file(err);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>{});

  // Every output there is whole and recorded; the rest are not there yet.
  const auto first = stamps(proj, "_ORM.png");
  // Two sets were announced as done before the signal, so at least two outputs must be on disk.
  // All 40 would mean that nothing was interrupted and the checks below proved nothing.
  EXPECT_GE(first.size(), 2u);
  EXPECT_LT(first.size(), static_cast<std::size_t>(SETS)) << "the run ended before the signal; use more sets";
  const Manifest m = load_manifest(proj);
  // Equal numbers here and the lookup by name further down mean that outputs and records match one
  // to one: none is written without a record, and none recorded without its file.
  EXPECT_EQ(m.entries.size(), first.size());
  // The report counts the sets never started as such, not as failures.
  const std::string summary = report_lines(report).substr(0, report_lines(report).find('\n'));
  // With 5 outputs on disk the line reads "summary 40 5 0 0 0 True": neither skipped nor failed
  // counts the 35 others, and the last word is the report's interrupted flag.
  EXPECT_EQ(summary, "summary " + std::to_string(SETS) + " " + std::to_string(first.size()) + " 0 0 0 True");
  // The shared script does not print the status not-started, so a second one compares the
  // summary's number with a count over the sets themselves.
  EXPECT_EQ(testing::run_python({"-c", "import json,sys; r=json.load(open(sys.argv[1])); "
                                       "print(r['summary']['not-started'], sum(s['status']=='not-started' for s in r['sets']))",
                                 report.string()}),
            std::to_string(SETS - first.size()) + " " + std::to_string(SETS - first.size()) + "\n");
  for (const auto& [name, stamp] : first) {
    EXPECT_TRUE(m.entries.contains(name)) << name;
    EXPECT_EQ(image::load_image(proj / name).size(), (Size{384, 384})) << name;
  }

  // The re-run packs exactly the others, none twice.
  const auto rest = batch({"--preset", "orm", proj.string()});
  EXPECT_EQ(rest.status, 0) << rest.err;
  // If 5 sets were done before the signal, the re-run has to say "40 sets: 35 packed, 5 up to
  // date".
  EXPECT_NE(rest.out.find(std::to_string(SETS) + " sets: " + std::to_string(SETS - first.size()) + " packed, " +
                          std::to_string(first.size()) + " up to date"),
            std::string::npos)
      << rest.out;
  const auto second = stamps(proj, "_ORM.png");
  EXPECT_EQ(second.size(), static_cast<std::size_t>(SETS));
  // Unchanged stamps show that the outputs of the interrupted run were kept and not merely made
  // again with the same bytes.
  for (const auto& [name, stamp] : first) EXPECT_EQ(second.at(name), stamp) << name;
  EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>{});
}

// A rewrite of every output (8-bit to 16-bit) stopped by one SIGTERM, or
// by a second one soon after, which ends the process at once while saves
// are still being synced and renamed: every output is whole, either the old
// bytes or the new, no temporary file is left, and no record of the new
// options names a file other than the one on disk.
TEST(BatchInterrupted, RewritesStoppedWithSavesPendingLeaveEachOutputOldOrNew) {
  for (const int signals : {1, 2}) {
    SCOPED_TRACE(std::to_string(signals) + " SIGTERM");
    testing::TempDir tmp;
    const fs::path proj = tmp / "proj";
    constexpr int SETS = 40;
    write_interruptible_sets(proj, SETS);
    ASSERT_EQ(batch({"--preset", "orm", "--quiet", proj.string()}).status, 0);
    // The 8-bit bytes of each output, to tell later which files the stopped run had already
    // replaced.
    std::map<std::string, std::string> old_bytes;
    for (const auto& [name, stamp] : stamps(proj, "_ORM.png")) old_bytes[name] = read_file(proj / name);
    ASSERT_EQ(old_bytes.size(), static_cast<std::size_t>(SETS));
    // One entry is enough, as a single run with one set of options wrote them all. Entries that
    // differ from it after the interruption were recorded by the 16-bit run.
    const std::string old_options = load_manifest(proj).entries.begin()->second.options;

    const fs::path out = tmp / "out.txt", err = tmp / "err.txt";
    testing::RunningProgram run({PACK, "batch", "--preset", "orm", "--depth", "16", "--jobs", "2", proj.string()},
                                {.out = out, .err = err, .env = {}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(out).find("[2/") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int k = 0; k < signals; ++k) {
      // The pause lets the first signal start the orderly stop, so that the second one lands in
      // the middle of it.
      if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      run.signal(SIGTERM);
    }
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended with " << status << "\n" << read_file(out) << read_file(err);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>{});

    const Manifest m = load_manifest(proj);
    // The two counts may differ after a second signal: an output can be renamed into place with
    // its record still unwritten. The opposite, a new record without its new file, is ruled out by
    // comparing the recorded hash with the file on disk.
    std::size_t rewritten = 0, recorded_new = 0;
    for (const auto& [name, bytes] : old_bytes) {
      const std::string now = read_file(proj / name);
      const auto entry = m.entries.find(name);
      ASSERT_NE(entry, m.entries.end()) << name;
      if (entry->second.options != old_options) {
        ++recorded_new;
        EXPECT_EQ(entry->second.output_hash, hash_file(proj / name)) << name << ": recorded, but not what is on disk";
      }
      // The old bytes are one of the two allowed outcomes, so only changed files have to prove
      // that they are whole, by decoding completely.
      if (now == bytes) continue;
      ++rewritten;
      EXPECT_NO_THROW(image::load_input(proj / name)) << name;
      EXPECT_EQ(image::probe_input(proj / name).size, (Size{384, 384})) << name;
      // A clean stop records every output it renamed into place.
      if (signals == 1) {
        EXPECT_NE(entry->second.options, old_options) << name << ": rewritten, but not recorded";
      }
    }
    EXPECT_GE(rewritten, 2u);
    EXPECT_LT(rewritten, static_cast<std::size_t>(SETS)) << "the run ended before the signal; use more sets";
    if (signals == 1) {
      // After a single signal the stop is orderly, so every rewritten file has its record and the
      // numbers agree. With two signals that is not required.
      EXPECT_EQ(recorded_new, rewritten);
    }

    // The re-run rewrites the rest, and leaves the recorded ones alone.
    const auto rest = batch({"--preset", "orm", "--depth", "16", proj.string()});
    EXPECT_EQ(rest.status, 0) << rest.err;
    // The count follows the records and not the files: an output that was rewritten but not
    // recorded is packed once more. Status 0 without --overwrite shows that such a file is not
    // mistaken for one changed by hand.
    EXPECT_NE(rest.out.find(std::to_string(SETS) + " sets: " + std::to_string(SETS - recorded_new) + " packed, " +
                            std::to_string(recorded_new) + " up to date"),
              std::string::npos)
        << rest.out;
    // Whatever the signal left behind, after this run no output still has its 8-bit bytes.
    for (const auto& [name, bytes] : old_bytes) EXPECT_NE(read_file(proj / name), bytes) << name;
    EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>{});
  }
}

// Threads of a running process, from /proc; 0 once it has ended.
int thread_count(pid_t pid) {
  // The file is read word by word until "Threads:", and the next word is the number. Other words
  // are passed over, keys and values alike. For a process that is gone the file cannot be opened,
  // the loop does not run, and the result is 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  }
  return 0;
}

// A folder that cannot be read, given or below, is an error naming it, never
// skipped. As root the batch runs as nobody, whom permissions stop.
TEST(BatchNeverDestroys, AnUnreadableFolderIsAnErrorNamingIt) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj", locked = proj / "locked";
  write_map(proj / "rock_ao.png", 1);
  write_map(locked / "wood_ao.png", 2);
  // Others must be able to pass through the temporary folder and the project; otherwise the user
  // nobody would be stopped at the top, and the message would name the wrong folder.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(proj, fs::perms::owner_all | fs::perms::others_all);
  fs::permissions(locked, fs::perms::none);
  const auto run = [&](const fs::path& dir) {
    std::vector<std::string> args = {"batch", "--preset", "orm", "--dry-run", dir.string()};
    if (::geteuid() != 0) return pack(args);
    // Permissions do not stop root, so the program is started through setpriv with the user and
    // group 65534. PACK is inserted behind setpriv's options as the command to run, and "batch"
    // and the rest follow as its arguments.
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", PACK});
    return platform::run_process("/usr/bin/setpriv", args, platform::Output::Capture);
  };
  // With proj the locked folder is met during the scan, with locked it is the one given. The
  // message is the same in both cases, and rock, which could be read, does not turn the first into
  // a success.
  for (const fs::path& dir : {proj, locked}) {
    const auto r = run(dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "varnello-pack batch: cannot read the folder " + locked.string() + ": Permission denied\n");
  }
  // A folder without permissions cannot be listed, so they are given back to let the tree be
  // removed.
  fs::permissions(locked, fs::perms::owner_all);
}

// Temporary files of a writer killed by SIGKILL are removed by the next
// run over their folder; those of a writer still alive are kept, however old.
// Outputs' saves and the manifest's compactions alike.
TEST(BatchInterrupted, SigkillLeavesTemporariesTheNextRunRemovesOnlyTheDeadOnes) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj";
  constexpr int SETS = 40;
  write_interruptible_sets(proj, SETS);
  // Writers that lock their file as a save does; some are killed, some live on.
  const std::string writer = "import fcntl, os, sys, time\n"
                             "f = open(sys.argv[1], 'wb'); f.write(b'partial'); f.flush()\n"
                             "fcntl.flock(f, fcntl.LOCK_EX); open(sys.argv[2], 'w').close(); time.sleep(600)\n";
  struct Writer {
    fs::path file;
    bool killed;
  };
  const std::string manifest(MANIFEST_NAME);
  // One dead and one living writer for an output, and the same for the manifest. The names follow
  // the pattern of real temporary files: a dot, the final name, some letters and ".tmp". Names and
  // age say nothing about which writer lives; only the lock on the file does.
  const std::vector<Writer> writers = {{proj / ".s0_ORM.png.deadAAAA.tmp", true},
                                       {proj / ".s1_ORM.png.liveBBBB.tmp", false},
                                       {proj / ("." + manifest + ".deadCCCC.tmp"), true},
                                       {proj / ("." + manifest + ".liveDDDD.tmp"), false}};
  std::vector<std::unique_ptr<testing::RunningProgram>> running;
  std::vector<std::string> alive;
  for (const Writer& w : writers) {
    // The script makes this marker after it has taken the lock. Waiting for it means the file is
    // locked before the writer is killed or the batch starts, and it is removed afterwards so that
    // it does not stay in the project.
    const fs::path started = w.file.string() + ".started";
    running.push_back(std::make_unique<testing::RunningProgram>(
        std::vector<std::string>{"/usr/bin/python3", "-c", writer, w.file.string(), started.string()}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fs::remove(started);
    if (w.killed) {
      // The kernel drops the lock when the process dies. Waiting for the end makes sure that this
      // has happened before any batch looks at the file.
      running.back()->signal(SIGKILL);
      running.back()->wait();
    } else {
      alive.push_back(w.file.string());
    }
  }
  // Sorted like the list it is compared with further down, since the files were added in the order
  // of the table.
  std::sort(alive.begin(), alive.end());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

  // A batch killed mid-run, then a run that finishes the rest.
  testing::RunningProgram run({PACK, "batch", "--preset", "orm", "--jobs", "2", proj.string()},
                              {.out = tmp / "out.txt", .err = tmp / "err.txt", .env = {}});
  while (read_file(tmp / "out.txt").find("[3/") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGKILL cannot be caught, so the batch has no chance to tidy up, and temporary files of its
  // own may stay behind beside the planted ones.
  run.signal(SIGKILL);
  run.wait();
  const auto rest = batch({"--preset", "orm", proj.string()});
  EXPECT_EQ(rest.status, 0) << rest.err;
  std::vector<std::string> left = leftovers(tmp.path());
  std::sort(left.begin(), left.end());
  // An exact match covers both directions: the files of the dead writers and of the killed batch
  // are gone, and the two that are still locked remain.
  EXPECT_EQ(left, alive);
  for (int i = 0; i < SETS; ++i) {
    const fs::path output = proj / std::string("s").append(std::to_string(i)).append("_ORM.png");
    // Outputs the killed batch had written and those of the second run are decoded alike, so one
    // cut short by SIGKILL would show here.
    EXPECT_EQ(image::load_image(output).size(), (Size{384, 384})) << output;
  }
}

// The watch packs what is saved, in place or renamed over, a burst of saves
// once, new folders' sets too; a failing set is told and the watch goes on;
// SIGTERM ends it as it ends a batch.
// Whether `done` holds within 20 s; else what the watch printed.
::testing::AssertionResult eventually(const std::function<bool()>& done, const char* what, const fs::path& out,
                                      const fs::path& err) {
  // The condition is polled every 5 ms, and asked once more after the loop, so one that comes true
  // just at the deadline still counts. Because it runs again and again, it should only look and
  // not change anything the watch sees.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << what << "\n" << read_file(out) << read_file(err);
}

// Saves are noticed some time after they are made, so each step waits for its effect before the
// next save. Without that, two steps could be packed as one and the later checks would not know
// which save they saw.
TEST(BatchWatch, RealSavesArePackedAndTheWatchGoesOnUntilSigterm) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj", out = tmp / "out.txt", err = tmp / "err.txt";
  write_map(proj / "rock_ao.png", 1);
  write_map(proj / "rock_roughness.png", 2);
  testing::RunningProgram watch({PACK, "batch", "--preset", "orm", "--watch", proj.string()},
                                {.out = out, .err = err, .env = {}});
  const auto until = [&](const std::function<bool()>& done, const char* what) { return eventually(done, what, out, err); };
  // Counts how often the output announced a pack of the set, by the text " rock -> ". The leading
  // space keeps a longer name that ends in the same letters from being counted.
  const auto packs_of = [&](const std::string& set) {
    const std::string text = read_file(out);
    std::size_t n = 0;
    for (std::size_t at = text.find(" " + set + " -> "); at != std::string::npos; at = text.find(" " + set + " -> ", at + 1)) ++n;
    return n;
  };
  // The returned check copies output and roles, since the parameters are gone by the time it is
  // called. It makes a new single run at each poll and so compares with the maps as they are now,
  // not as they were when the check was built.
  const auto packed_as_single_run = [&](const fs::path& output, const std::map<std::string, fs::path>& roles) {
    return [&, output, roles] { return fs::exists(output) && read_file(output) == single_run(tmp, roles); };
  };
  const fs::path rock = proj / "rock_ORM.png";
  const std::map<std::string, fs::path> rock_roles = {{"ao", proj / "rock_ao.png"}, {"roughness", proj / "rock_roughness.png"}};
  // The program packs rock once before it starts watching. Saves made before this message could be
  // taken into that first run, and the count below would be off.
  ASSERT_TRUE(until([&] { return read_file(out).find("watching 1 folder") != std::string::npos; }, "no watch"));

  // Saved in place, both maps at once: packed once.
  write_map(proj / "rock_ao.png", 3);
  write_map(proj / "rock_roughness.png", 4);
  EXPECT_TRUE(until(packed_as_single_run(rock, rock_roles), "in place"));
  // Equal bytes alone do not show that the burst was packed once. Waiting three times the settling
  // time gives a second, needless pack the chance to appear; the 2 are the first run and this
  // burst.
  std::this_thread::sleep_for(SETTLE_TIME * 3);
  EXPECT_EQ(packs_of("rock"), 2u) << read_file(out);
  // Renamed over, as painting applications save.
  write_map(tmp / "new.png", 5);
  // The new map is made outside the project and moved in, so the watch sees a rename and never a
  // half-written file.
  fs::rename(tmp / "new.png", proj / "rock_ao.png");
  EXPECT_TRUE(until(packed_as_single_run(rock, rock_roles), "renamed over"));
  // A new folder with a set, and a set that fails: told, and the watch goes on.
  write_map(proj / "sub" / "wood_ao.png", 6);
  testing::write_file(proj / "bad_ao.png", "not a png");
  EXPECT_TRUE(until([&] { return fs::exists(proj / "sub" / "wood_ORM.png"); }, "new folder"));
  EXPECT_TRUE(until([&] { return read_file(err).find("varnello-pack: bad: failed: ") != std::string::npos; }, "bad set"));
  write_map(proj / "rock_roughness.png", 7);
  // The failing set bad is still there, and rock is packed all the same.
  EXPECT_TRUE(until(packed_as_single_run(rock, rock_roles), "after a failure"));

  watch.signal(SIGTERM);
  const int status = watch.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// The studio files above the watched folder plan again when one is saved
// as editors save it, made nearer (it takes over), or removed (the farther
// one is in force again); a mistake in one is told and the watch goes on.
TEST(BatchWatch, TheStudioFilesAbovePlanAgain) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj", a = proj / "a", out = tmp / "out.txt", err = tmp / "err.txt";
  // Two studio files at different heights above the watched folder a; the nearer one, in proj,
  // wins while it exists. The folder a itself holds only the map and the output.
  const fs::path far = tmp / "varnello-pack.toml", near = proj / "varnello-pack.toml", map = a / "rock_MK.png";
  write_map(a / "rock_ao.png", 1);
  // Writes the text aside and renames it over the studio file, so the file's old inode is
  // replaced. A watch on the file itself would lose sight of it after the first such save.
  const auto save_studio = [&](const fs::path& studio, const std::string& text) {
    testing::write_file(tmp / "saving.toml", text);
    fs::rename(tmp / "saving.toml", studio);
  };
  // Name, suffix and default preset stay the same and only the channels vary, so the output always
  // has the same path, and its bytes tell which studio file is in force.
  const auto preset = [](const std::string& channels) {
    return "[presets.mask]\nsuffix = \"MK\"\n" + channels + "[batch]\npreset = \"mask\"\n";
  };
  // The expected bytes, from a run given its channels one by one that does not depend on the
  // studio files under test. The result is returned before the next call replaces the file.
  const auto recipe = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-o", (tmp / "recipe.png").string()});
    const auto r = pack(args);
    if (r.status != 0) throw std::runtime_error(r.err);
    return read_file(tmp / "recipe.png");
  };
  const std::string ao = (a / "rock_ao.png").string();
  save_studio(far, preset("r = \"ao\"\n"));
  testing::RunningProgram watch({PACK, "batch", "--watch", a.string()}, {.out = out, .err = err, .env = {}});
  const auto until = [&](const std::function<bool()>& done, const char* what) { return eventually(done, what, out, err); };
  const auto packed = [&](const std::string& wanted) {
    return [&, wanted] { return fs::exists(map) && read_file(map) == wanted; };
  };
  // The preset names only the red channel. Green and blue are then 0, which the recipe has to
  // spell out.
  ASSERT_TRUE(until(packed(recipe({"-r", ao, "-g", "=0", "-b", "=0"})), "first run"));
  ASSERT_TRUE(until([&] { return read_file(out).find("watching 1 folder") != std::string::npos; }, "no watch"));

  save_studio(near, preset("r = \"1-ao\"\n"));
  EXPECT_TRUE(until(packed(recipe({"-r", ao, "--invert", "r", "-g", "=0", "-b", "=0"})), "a nearer file made"));
  save_studio(near, "[presets.mask\n");
  EXPECT_TRUE(until([&] { return read_file(err).find(near.string() + ":1:") != std::string::npos; }, "the mistake"));
  // The map still holds the inverted ao from the nearer file, so the wait below cannot be met by
  // an old output: the farther file must have been read again.
  fs::remove(near);
  EXPECT_TRUE(until(packed(recipe({"-r", ao, "-g", "=0", "-b", "=0"})), "the nearer file removed"));
  save_studio(far, preset("r = \"ao\"\ng = \"ao\"\n"));
  EXPECT_TRUE(until(packed(recipe({"-r", ao, "-g", ao, "-b", "=0"})), "the farther file saved"));

  watch.signal(SIGTERM);
  const int status = watch.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
}

// Counts the threads of the running program from outside. The work is spread over sets, one worker
// each, so a pool inside the engine as well would multiply the threads beyond the cores allowed.
TEST(BatchThreads, OneWorkerPerAllowedCoreAndNoPoolInside) {
  testing::TempDir tmp;
  const fs::path proj = tmp / "proj";
  for (int i = 0; i < 16; ++i) {
    const std::string set = std::to_string(i);
    for (const char* role : {"_ao.png", "_roughness.png", "_metallic.png"}) {
      write_map(proj / std::string("s").append(set).append(role), i, 512, 512);  // large enough for the engine's pool
    }
  }
  struct Case {
    std::vector<std::string> options, env;
    int most;  // the main thread and the workers
  };
  // Two allowed threads give two workers and the main thread, 3 at most. With --jobs 1 there are 2
  // at most although the environment allows 8, so an engine pool starting inside the one worker
  // would be seen at once.
  const Case cases[] = {{{}, {"OMP_NUM_THREADS=2"}, 3}, {{"--jobs", "1"}, {"OMP_NUM_THREADS=8"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.most);
    // The outputs and their manifest are removed between the cases; otherwise the second run would
    // find its sets up to date and have no work to show.
    fs::remove_all(tmp / "out");
    std::vector<std::string> args = {PACK, "batch", "--preset", "orm", "--out",
                                     (tmp / "out" / "{set}.png").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(proj.string());
    testing::RunningProgram run(args, {.out = tmp / "o.txt", .err = tmp / "e.txt", .env = c.env});
    int peak = 0;
    for (int n; (n = thread_count(run.pid())) > 0;) {
      peak = std::max(peak, n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      // An ended process keeps its entry in /proc until it is waited for, so the count alone might
      // not fall to 0.
      if (run.ended()) break;
    }
    run.wait();
    EXPECT_LE(peak, c.most);
    // Samples are taken every 200 microseconds, so a thread that lives very briefly can be missed.
    // At least the main thread and one worker must have been seen, or the upper limit would hold
    // for a run nobody observed.
    EXPECT_GE(peak, 2) << "the run was not seen";
    EXPECT_EQ(stamps(tmp / "out", ".png").size(), 16u) << read_file(tmp / "e.txt");
  }
}

}  // namespace
}  // namespace varnello::batch
