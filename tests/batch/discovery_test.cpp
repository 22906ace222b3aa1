// Names to roles, files to sets, sets to outputs, and shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <variant>

#include "batch/canonical_paths.h"
#include "batch/discovery.h"
#include "batch/output_template.h"
#include "batch/plan.h"
#include "batch/shard.h"
#include "files.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace varnello::batch {
namespace {

// The table fixes how a file stem divides: set name, separator, role alias, then optional tokens
// and an optional tile number after a dot. "Hero_Skin_AO_2k.1012" gives the set Hero_Skin, the
// role AO, the tokens "_2k" and the udim "1012". The stems carry no file ending, since
// match_role_file is not concerned with it.
TEST(RoleNames, EveryAliasAnySeparatorAnyCase) {
  struct Case {
    const char* stem;
    const char* set;  // nullptr: not a role file; empty: named by its role alone
    // Rows with a null set put AO here just to fill the field; the loop leaves them before it
    // compares roles.
    Role role;
    // Tokens are expected as written, with their leading separator and their case: "rock-metal-8K"
    // gives "-8K", not "_8k".
    const char* tokens = "";
    // The tile number comes without its dot. "rock_ao.0999" is refused as a whole rather than
    // matched with the number ignored.
    const char* udim = "";
  };
  // Several rows guard the edges of the match. A role word or size before the last alias stays in
  // the set name, as in "metal_ao" and "id_4K_Roughness". Just one separator is removed, so
  // "rock__ao" keeps "rock_". "rockao" has no separator and is refused, and so is "_ao", whose set
  // name would be empty, although the bare "ao" is accepted with an empty set.
  const Case cases[] = {
      {"rock_AO", "rock", Role::AO},
      {"rock-occlusion", "rock", Role::AO},
      {"rock.AmbientOcclusion", "rock", Role::AO},
      {"rock ambient_occlusion", "rock", Role::AO},
      {"rock_ambient_occlusion", "rock", Role::AO},  // the longest alias wins
      {"Rock_01_Roughness", "Rock_01", Role::Roughness},
      {"rock_ROUGH", "rock", Role::Roughness},
      {"rock_metallic", "rock", Role::Metallic},
      {"rock_Metalness", "rock", Role::Metallic},
      {"rock_metal", "rock", Role::Metallic},
      {"rock_height", "rock", Role::Height},
      {"rock_Displacement", "rock", Role::Height},
      {"rock_disp", "rock", Role::Height},
      {"rock_smoothness", "rock", Role::Smoothness},
      {"rock_smooth", "rock", Role::Smoothness},
      {"rock_Gloss", "rock", Role::Smoothness},
      {"rock_glossiness", "rock", Role::Smoothness},
      {"rock_detail", "rock", Role::Detail},
      {"rock_DetailMask", "rock", Role::Detail},
      {"rock_Normal", "rock", Role::Normal},
      {"rock_nrm", "rock", Role::Normal},
      {"rock_nor", "rock", Role::Normal},
      {"rock_nor_gl", "rock", Role::Normal},
      {"rock_nor_dx", "rock", Role::Normal},
      {"rock_NormalGL", "rock", Role::Normal},
      {"rock_NormalDX", "rock", Role::Normal},
      {"rock_albedo", "rock", Role::Albedo},
      {"rock_BaseColor", "rock", Role::Albedo},
      {"a_b-c.rough", "a_b-c", Role::Roughness},
      {"metal_ao", "metal", Role::AO},
      {"rock__ao", "rock_", Role::AO},
      {"rock_ao_2", nullptr, Role::AO},
      {"rockao", nullptr, Role::AO},
      {"rock_aox", nullptr, Role::AO},
      {"rock_detail_mask", nullptr, Role::AO},  // neither "detail_mask" nor "mask" is an alias
      {"rock_notes", nullptr, Role::AO},
      {"ao", "", Role::AO},
      {"Roughness_2K", "", Role::Roughness, "_2K"},
      {"rock_wall_08_rough_2k", "rock_wall_08", Role::Roughness, "_2k"},
      {"rock-metal-8K", "rock", Role::Metallic, "-8K"},
      {"rock_AO_LOD0", "rock", Role::AO, "_LOD0"},
      {"Rock_Roughness_v002", "Rock", Role::Roughness, "_v002"},
      {"rock_ao_4k_lod1_V3", "rock", Role::AO, "_4k_lod1_V3"},
      {"id_4K_Roughness", "id_4K", Role::Roughness},
      {"Hero_Skin_Roughness.1001", "Hero_Skin", Role::Roughness, "", "1001"},
      {"Hero_Skin_AO_2k.1012", "Hero_Skin", Role::AO, "_2k", "1012"},
      {"rock_Mixed_AO", "rock", Role::AO},
      {"rock_ao.0999", nullptr, Role::AO},
      {"rock_ao_k", nullptr, Role::AO},
      {"rock_ao_2k_notes", nullptr, Role::AO},
      {"_ao", nullptr, Role::AO},
      {"rock_", nullptr, Role::AO},
      {"", nullptr, Role::AO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const auto m = match_role_file(c.stem);
    // A null set means refusal, so the row ends here; the comparisons below would read a match
    // that is not there.
    if (!c.set) {
      EXPECT_FALSE(m.has_value());
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines dereference the match.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->set, c.set);
    EXPECT_EQ(m->role, c.role);
    EXPECT_EQ(m->tokens, c.tokens);
    EXPECT_EQ(m->udim, c.udim);
  }
}

// Creates the parent folders first, so a test can name a deep path in one call. The content is
// exactly one byte, and the stamp test below relies on that size.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  testing::write_file(p, "x");
}

// Builds the rules these tests search with. Endings are compared case-sensitively, so
// "rock_AO.PNG" is not accepted, and the excluded names hold in whichever folder they appear.
DiscoveryRules png_and_tga(std::set<std::string> excluded_names = {}) {
  DiscoveryRules rules;
  rules.accepted_ending = [](std::string_view n) { return n.ends_with(".png") || n.ends_with(".tga"); };
  // Exclusion has two stages: the outer function takes a folder and returns the test for names in
  // it. This one ignores the folder. Both lambdas copy the set of names, because the rules outlive
  // this function's parameter.
  rules.excluded_in = [excluded_names](std::string_view) {
    // The set holds std::string with the default comparison, which cannot look up a string_view,
    // hence the conversion.
    return [excluded_names](std::string_view name) { return excluded_names.contains(std::string(name)); };
  };
  return rules;
}

TEST(Discovery, GroupsByFolderAndNameRecursivelyAndSkipsTheRest) {
  testing::TempDir tmp;
  // The root is a folder inside the temporary one, so keys are measured from "proj" and not from
  // the temporary path.
  const fs::path root = tmp.path() / "proj";
  touch(root / "rock_AO.png");
  touch(root / "rock_Roughness.tga");
  touch(root / "Rock_metal.png");  // another set: names keep their case
  touch(root / "sub" / "deeper" / "rock_ao.png");
  touch(root / "rock_AO.PNG");     // not an accepted ending
  touch(root / "rock_height.gif");
  touch(root / "readme_ao.txt");
  touch(root / "notes.png");
  touch(root / "rock_ORM.png");
  touch(root / "old_ao.png");      // excluded: an earlier output
  fs::create_directories(root / "dir_ao.png");  // a folder, not a file

  // old_ao.png has a good ending and a good role name, so without the exclusion it would add a
  // fourth set named "old".
  const auto sets = discover_sets({root}, png_and_tga({"old_ao.png"}));
  // The checks below index the sets by position, so a wrong count has to stop the test here.
  ASSERT_EQ(sets.size(), 3u);
  // The order is part of what is checked: the capital in "Rock" sorts before "rock", and
  // "sub/deeper/rock" comes last.
  EXPECT_EQ(sets[0].key(), "Rock");
  EXPECT_EQ(sets[0].files.at(Role::Metallic), std::vector<fs::path>{root / "Rock_metal.png"});
  EXPECT_EQ(sets[1].key(), "rock");
  // This counts roles, not files. AO and Roughness are there; the height map is not, as its .gif
  // ending was refused.
  EXPECT_EQ(sets[1].files.size(), 2u);
  EXPECT_EQ(sets[1].files.at(Role::AO), std::vector<fs::path>{root / "rock_AO.png"});
  EXPECT_EQ(sets[1].files.at(Role::Roughness), std::vector<fs::path>{root / "rock_Roughness.tga"});
  EXPECT_EQ(sets[2].key(), "sub/deeper/rock");
  // The set's dir is the full path of its folder, root included, while the key holds just the part
  // below the root.
  EXPECT_EQ(sets[2].dir, root / "sub" / "deeper");
}

// Links to files are taken as files (once, however many names reach the
// same file), links to folders are not followed, and a dangling one is
// taken as it is, for its set to fail naming it.
TEST(Discovery, FollowsLinksToFilesNotToFolders) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "proj";
  // The link targets lie beside the root, not under it, so the search can reach them through links
  // alone.
  const fs::path outside = tmp.path() / "outside";
  touch(root / "a" / "rock_ao.png");
  touch(outside / "real_roughness.png");
  touch(outside / "deep_ao.png");
  fs::create_symlink(outside / "real_roughness.png", root / "a" / "rock_roughness.png");
  // Two names for one file, with different set names: "rock" and "dup". Either set might end up
  // holding the file, so the test counts AO files over all sets instead of naming the one that has
  // it.
  fs::create_symlink(root / "a" / "rock_ao.png", root / "a" / "dup_ao.png");
  fs::create_symlink(tmp.path() / "nowhere.png", root / "a" / "gone_metallic.png");
  // If this link were followed, deep_ao.png would show up under the key "linked_folder/deep" and
  // raise the AO count to 2.
  fs::create_directory_symlink(outside, root / "linked_folder");

  const auto sets = discover_sets({root}, png_and_tga());
  std::size_t ao_files = 0;
  for (const TextureSet& s : sets) {
    EXPECT_FALSE(s.key().starts_with("linked_folder")) << s.key();
    if (s.name == "gone") {
      // The path expected is the link's own, since its target does not exist.
      EXPECT_EQ(s.files.at(Role::Metallic), std::vector<fs::path>{root / "a" / "gone_metallic.png"});
    }
    if (s.files.contains(Role::AO)) ao_files += s.files.at(Role::AO).size();
  }
  EXPECT_EQ(ao_files, 1u);  // rock_ao.png and the link to it are one file
  // The set "rock" must exist even if the shared AO file went to "dup", because rock_roughness.png
  // also belongs to it.
  const auto rock = std::find_if(sets.begin(), sets.end(), [](const TextureSet& s) { return s.name == "rock"; });
  ASSERT_NE(rock, sets.end());
  // The file is listed under the link's name. Its target is called real_roughness.png, and neither
  // that name nor its folder shows in the set.
  EXPECT_EQ(rock->files.at(Role::Roughness), std::vector<fs::path>{root / "a" / "rock_roughness.png"});
}

// The stamps a search keeps are the files' own, links followed, for the
// files it took and the outputs it excluded, under their names in the sets.
TEST(Discovery, KeepsTheStampsOfTakenAndExcludedFiles) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "proj";
  const fs::path outside = tmp.path() / "outside";
  touch(root / "rock_ao.png");
  fs::create_directories(root / "sub");
  testing::write_file(root / "sub" / "rock_roughness.tga", "longer content");
  touch(root / "old_ao.png");  // excluded
  touch(root / "notes.png");   // no role, not excluded
  touch(outside / "real_metallic.png");
  fs::create_symlink(outside / "real_metallic.png", root / "rock_metallic.png");

  CanonicalPaths canonical;
  // The caller owns the findings and passes them by pointer; discover_sets fills them beside the
  // sets it returns.
  DiscoveryFindings findings;
  const auto sets = discover_sets({root}, png_and_tga({"old_ao.png"}), canonical, &findings);
  const ListedStamps& stamps = findings.stamps;
  // Three files that were taken, one of them a link, and the excluded old_ao.png. notes.png is
  // left out because it is neither.
  const fs::path expected[] = {root / "rock_ao.png", root / "sub" / "rock_roughness.tga", root / "old_ao.png",
                               root / "rock_metallic.png"};
  // The exact count, together with the lookups below, shows that no further file got a stamp.
  EXPECT_EQ(stamps.size(), std::size(expected));
  for (const fs::path& p : expected) {
    SCOPED_TRACE(p.string());
    // find returns a pointer that is null when the path has no stamp, so it is checked before the
    // dereference.
    ASSERT_NE(stamps.find(p), nullptr);
    // A stamp kept from the search must equal one taken directly afterwards; nothing writes to the
    // files in between.
    EXPECT_EQ(*stamps.find(p), stamp_file(p));
  }
  EXPECT_EQ(stamps.find(root / "notes.png"), nullptr);
  // One byte is the size of the target's content "x". The link itself would report the length of
  // the path it holds, so this shows the link was followed.
  EXPECT_EQ(stamps.find(root / "rock_metallic.png")->size, 1u);
  // "longer content" has 14 characters, which sets this stamp apart from those of the one-byte
  // files.
  EXPECT_EQ(stamps.find(root / "sub" / "rock_roughness.tga")->size, 14u);
}

// Folders listed on many threads give what one thread gives: the same sets
// in the same order, the same files, the same stamps.
TEST(Discovery, SameOnOneThreadAndOnMany) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "proj";
  // Gives 31 folders to list: the root, 6 areas and 4 parts in each area.
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 4; ++b) {
      const fs::path dir = root / ("area" + std::to_string(a)) / ("part" + std::to_string(b));
      for (int k = 0; k < 5; ++k) {
        const std::string set = "mat" + std::to_string(k);
        touch(dir / (set + "_ao.png"));
        touch(dir / (set + "_Roughness.tga"));
      }
      touch(dir / "mat0_ORM.png");  // excluded
      touch(dir / "notes.png");
      // A second name for mat1's AO file within the same set. Just one of the two may be kept, and
      // which one must not depend on the order in which threads finish.
      fs::create_symlink(dir / "mat1_ao.png", dir / "mat1_occlusion.png");
    }
    touch(root / ("area" + std::to_string(a)) / "top_metal.png");
  }
  touch(root / "rock_ao.png");

  // Keeps the sets and the findings of one search together, so that two runs can be compared as a
  // whole.
  struct Found {
    std::vector<TextureSet> sets;
    DiscoveryFindings findings;
  };
  // Each run gets its own CanonicalPaths and findings, so no run starts with folders that an
  // earlier one resolved.
  const auto search = [&](int threads) {
    DiscoveryRules rules = png_and_tga({"mat0_ORM.png"});
    rules.threads = threads;
    CanonicalPaths canonical;
    Found found;
    found.sets = discover_sets({root}, rules, canonical, &found.findings);
    return found;
  };
  const Found one = search(1);
  // 6 areas of 4 parts with 5 sets each make 120, then one "top" set for each area and "rock" at
  // the root: 127.
  ASSERT_EQ(one.sets.size(), 6u * 4u * 5u + 6u + 1u);
  // Each part has ten role files, the excluded mat0_ORM.png and the link mat1_occlusion.png, so 12
  // stamps; notes.png has none. That is 24 times 12, plus 6 and 1: 295. The link counts here
  // although its file is in the set just once.
  EXPECT_EQ(one.findings.stamps.size(), 6u * 4u * (5u * 2u + 2u) + 6u + 1u);
  // 64 threads are more than the 31 folders, so some threads may find nothing to do.
  for (const int threads : {2, 8, 64}) {
    SCOPED_TRACE(threads);
    const Found many = search(threads);
    // Equal sizes are needed before both lists are walked with one index.
    ASSERT_EQ(many.sets.size(), one.sets.size());
    // Comparing position by position checks the order of the sets as well as their content.
    for (std::size_t i = 0; i < one.sets.size(); ++i) {
      EXPECT_EQ(many.sets[i].key(), one.sets[i].key());
      EXPECT_EQ(many.sets[i].dir, one.sets[i].dir);
      EXPECT_EQ(many.sets[i].files, one.sets[i].files);
    }
    EXPECT_EQ(many.findings.stamps, one.findings.stamps);
  }
}

// The key is the folder below the root, as lexically_relative makes it,
// however the root was written.
TEST(Discovery, KeyIsTheFolderBelowTheRoot) {
  struct Case {
    const char* root;
    const char* dir;
  };
  const Case cases[] = {
      {"proj", "proj"},           {"proj", "proj/a"},        {"proj/", "proj/a/b"},
      {"proj/.", "proj/./a"},     {"./proj", "./proj/a"},    {".", "./a"},
      {"/", "/a/b"},              {"../p", "../p/a"},        {"proj", "proj/a/../b"},
      {"proj", "proj//a"},        {"proj", "projx/a"},       {"a/./b", "a/./b/c"},
      {"proj", "proj/a/."},       {"proj", "proj/.hidden"},  {"proj/", "proj/"},
  };
  // The sets are filled by hand and the paths are not created, since the key follows from the text
  // of root and dir alone.
  for (const Case& c : cases) {
    TextureSet s;
    s.root = c.root;
    s.dir = c.dir;
    s.name = "rock";
    const fs::path below = s.dir.lexically_relative(s.root);
    // lexically_relative gives "." when both are the same folder, and the key is then the bare
    // name. It does not fold dots further down: "proj/a/../b" below "proj" gives "a/../b/rock". A
    // folder outside the root keeps its way up, so "projx/a" gives "../projx/a/rock".
    const std::string expected = below.empty() || below == "." ? "rock" : below.generic_string() + "/rock";
    EXPECT_EQ(s.key(), expected) << c.root << " " << c.dir;
  }
}

// The second root lies inside the first, so both searches reach the same two files. The file names
// differ but both stand for AO in the set "x".
TEST(Discovery, OverlappingRootsCountAFileOnceAndARootMustBeAFolder) {
  testing::TempDir tmp;
  touch(tmp.path() / "a" / "b" / "x_ao.png");
  touch(tmp.path() / "a" / "b" / "x_occlusion.png");
  const auto sets = discover_sets({tmp.path() / "a", tmp.path() / "a" / "b"}, png_and_tga());
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].files.at(Role::AO).size(), 2u);  // two files for one role, found once each
  // The key is measured from the first root, "a". Measured from the second it would be just "x".
  EXPECT_EQ(sets[0].key(), "b/x");
  EXPECT_THROW(discover_sets({tmp.path() / "missing"}, png_and_tga()), DiscoveryError);
  // An existing file given as a root is refused with the same error as a missing path.
  EXPECT_THROW(discover_sets({tmp.path() / "a" / "b" / "x_ao.png"}, png_and_tga()), DiscoveryError);
}

// Folders resolved once give what resolving each path in full gives, links
// to files and folders, missing and relative paths and dots included.
TEST(CanonicalPaths, SameAsWeaklyCanonical) {
  testing::TempDir tmp;
  // The real folder is reached both directly and through folder_link, so different spellings have
  // to resolve to the same path.
  const fs::path real = tmp / "real";
  fs::create_directories(real / "sub");
  testing::write_file(real / "a.png", "a");
  testing::write_file(real / "sub" / "b.png", "b");
  fs::create_directory_symlink(real, tmp / "folder_link");
  fs::create_symlink(real / "sub" / "b.png", real / "file_link.png");
  fs::create_symlink(tmp / "nowhere.png", real / "dangling.png");
  const fs::path cases[] = {
      real / "a.png",
      tmp / "folder_link" / "a.png",
      tmp / "folder_link" / "sub" / ".." / "a.png",
      real / "file_link.png",
      tmp / "folder_link" / "file_link.png",
      real / "dangling.png",
      real / "missing.png",
      real / "missing_folder" / "c.png",
      tmp / "folder_link" / "sub" / "..",
      tmp / "folder_link" / ".",
      "relative.png",
      fs::path("sub") / "b.png",
      fs::path("missing_folder") / "c.png",
  };
  // The current folder belongs to the whole process, so it is saved here and put back at the end.
  // The relative cases are resolved against "real", where relative.png does not exist and
  // sub/b.png does.
  const fs::path before = fs::current_path();
  fs::current_path(real);
  // One object serves both rounds. A fresh one in each round would never answer from folders it
  // already knows.
  CanonicalPaths canonical;
  for (int round = 0; round < 2; ++round) {  // the second from the folders already known
    for (const fs::path& p : cases) {
      std::error_code mine_error, their_error;
      const fs::path mine = canonical.of(p, mine_error);
      // weakly_canonical can leave a relative path relative when its first part does not exist, so
      // the path is made absolute first. EXPECT keeps the loop going, and the old current folder
      // is still restored after a mismatch.
      EXPECT_EQ(mine, fs::weakly_canonical(fs::absolute(p), their_error)) << p;
      // Just whether each side failed is compared, not which error it gave.
      EXPECT_EQ(bool(mine_error), bool(their_error)) << p;
    }
  }
  fs::current_path(before);
}

// parse returns a variant: the template, or a string that says why the text was refused. expand
// then fills in the fields and normalises the path, so "{dir}/../packed/{set}.png" with dir
// "proj/rock" gives "proj/packed/Rock_01.png".
TEST(OutputTemplate, ParsesAndExpands) {
  struct Case {
    const char* text;
    const char* expanded;  // for dir "proj/rock", set "Rock_01", preset "ORM"; nullptr: refused
  };
  // Refused are an unknown field, a brace left open, a closing brace without its opening one, and
  // empty text. A text with no field at all is accepted and gives the same path for each set.
  const Case cases[] = {
      {"{dir}/{set}_{preset}.png", "proj/rock/Rock_01_ORM.png"},
      {"out/{preset}/{set}.tga", "out/ORM/Rock_01.tga"},
      {"{dir}/../packed/{set}.png", "proj/packed/Rock_01.png"},
      {"fixed.png", "fixed.png"},
      {"{dir}/{name}.png", nullptr},
      {"{dir}/{set.png", nullptr},
      {"{dir}/set}.png", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = OutputTemplate::parse(c.text);
    if (!c.expanded) {
      EXPECT_TRUE(std::holds_alternative<std::string>(t));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<OutputTemplate>(t)) << std::get<std::string>(t);
    EXPECT_EQ(std::get<OutputTemplate>(t).expand("proj/rock", "Rock_01", "ORM"), fs::path(c.expanded));
  }
  // A set found in the current folder itself.
  EXPECT_EQ(std::get<OutputTemplate>(OutputTemplate::parse("{dir}/{set}.png")).expand("", "a", "ORM"), fs::path("a.png"));

  // The very text lexically_normal makes, however the folder is written.
  const char* dirs[] = {"proj/rock", "/abs/x", "proj//rock", "./proj", "proj/./rock", "proj/rock/", "/", "..", "a/..", "."};
  // These cover a step up after the folder, a doubled slash, a text without {dir}, and a result
  // that ends in a slash.
  const char* texts[] = {"{dir}/{set}_{preset}.png", "{dir}/../out/{set}.png", "out//{set}.png", "{dir}/{set}/"};
  for (const char* text : texts) {
    const OutputTemplate templ = std::get<OutputTemplate>(OutputTemplate::parse(text));
    for (const char* dir : dirs) {
      // Builds the expected path by plain text replacement, independent of the template code. With
      // dir "proj/rock/" the first text becomes "proj/rock//Rock_ORM.png", which normalises to
      // "proj/rock/Rock_ORM.png".
      std::string raw = text;
      if (const auto at = raw.find("{dir}"); at != std::string::npos) raw.replace(at, 5, dir);
      // No check for a missing field is needed here, because each of the texts contains {set}. The
      // lengths 5 and 8 are those of "{set}" and "{preset}" with their braces.
      raw.replace(raw.find("{set}"), 5, "Rock");
      if (const auto at = raw.find("{preset}"); at != std::string::npos) raw.replace(at, 8, "ORM");
      // native() compares the characters. Comparing the paths would go element by element and
      // accept "a//b" for "a/b".
      EXPECT_EQ(templ.expand(dir, "Rock", "ORM").native(), fs::path(raw).lexically_normal().native()) << text << " " << dir;
    }
  }
}

// A shard is written k/n with k from 1 to n, so "0/3" and "4/3" are refused. Signs, spaces and
// trailing characters are refused too, which a lenient number parser would let through.
TEST(Shards, ParseOnlyKOfN) {
  EXPECT_EQ(parse_shard("1/1")->count, 1u);
  EXPECT_EQ(parse_shard("3/7")->index, 3u);
  for (const char* bad : {"0/3", "4/3", "1/0", "1", "/3", "1/", "a/3", "1/3x", "-1/3", "+1/3", "1/ 3", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_shard(bad).has_value());
  }
}

TEST(Shards, DisjointCoveringAndStable) {
  // FNV-1a is fixed by definition: shards must agree across machines and builds.
  EXPECT_EQ(stable_hash(""), 14695981039346656037ull);
  // One byte takes one step of 64-bit FNV-1a: xor into the offset basis, then multiply by the
  // prime. Changing this value would move keys between shards.
  EXPECT_EQ(stable_hash("a"), 0xaf63dc4c8601ec8cull);
  std::vector<std::string> keys;
  // The keys share a long prefix and differ just in their last digits, so the hash has to spread
  // near-identical names.
  for (int i = 0; i < 500; ++i) keys.push_back("chars/set_" + std::to_string(i));
  for (std::uint64_t n = 1; n <= 6; ++n) {
    // Counts how many of the n shards take each key.
    std::vector<int> owners(keys.size(), 0);
    for (std::uint64_t k = 1; k <= n; ++k) {
      std::size_t share = 0;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // The comma joins both increments into the single statement under the if.
        if (Shard{k, n}.takes(keys[i])) ++owners[i], ++share;
      }
      // Roughly even: no shard is empty or takes twice its part.
      EXPECT_GT(share, keys.size() / n / 2) << k << "/" << n;
      // The divisions are whole-number ones. For n = 6 the bounds are 41 and 166, so a share from
      // 42 to 165 passes.
      EXPECT_LT(share, 2 * keys.size() / n) << k << "/" << n;
    }
    // Exactly one owner is required: 0 would mean a set that no shard packs, 2 a set packed twice.
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(owners[i], 1) << keys[i] << " in " << n << " shards";
  }
}

// Just the aliases that say DX count as DirectX. A plain "normal", "nrm" or "nor" gives false like
// the GL ones, and so does the bare "dx", which is no role alias.
TEST(Roles, TheNormalAliasSaysTheConvention) {
  for (const char* dx : {"rock_nor_dx", "rock_NormalDX", "a_b.nor_dx"}) EXPECT_TRUE(directx_normal_name(dx)) << dx;
  for (const char* gl : {"rock_nor_gl", "rock_normalgl", "rock_normal", "rock_nrm", "rock_nor", "rock_ao", "dx"}) {
    EXPECT_FALSE(directx_normal_name(gl)) << gl;
  }
}

TEST(Plan, EachPresetReadsItsRolesAndNamesWhatIsMissing) {
  struct Case {
    const char* preset;
    std::vector<Role> files;
    // Compared as a list, so the order of the inputs has to match as well.
    std::vector<Role> read;     // of those files
    std::vector<Role> missing;
  };
  using R = Role;
  // The height map shows that a preset picks its own roles: "ordp" reads it, "orm" leaves it out.
  // When both smoothness and roughness exist, "hdrp-mask" reads smoothness alone.
  const Case cases[] = {
      {"orm", {R::Roughness, R::Height}, {R::Roughness}, {R::AO, R::Metallic}},
      {"ordp", {R::AO, R::Roughness, R::Height, R::Metallic}, {R::AO, R::Roughness, R::Height}, {}},
      {"mra", {}, {}, {R::AO, R::Roughness, R::Metallic}},
      // Smoothness comes from roughness when it has no file of its own.
      {"hdrp-mask", {R::Roughness, R::Metallic}, {R::Roughness, R::Metallic}, {R::AO, R::Detail}},
      {"hdrp-mask", {R::Smoothness, R::Roughness, R::Detail}, {R::Smoothness, R::Detail}, {R::AO, R::Metallic}},
      {"hdrp-mask", {R::Height}, {}, {R::AO, R::Metallic, R::Smoothness, R::Detail}},
      {"urp-metallic", {R::AO, R::Height}, {R::AO}, {R::Metallic, R::Smoothness}},
  };
  const auto templ = std::get<OutputTemplate>(OutputTemplate::parse("{dir}/{set}_{preset}.png"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    TextureSet s{"p", "p", "x", {}};
    // The files are not created on disk; the plan is made from the paths in the set.
    for (const Role r : c.files) s.files[r] = {"p/x_" + std::string(role_name(r)) + ".png"};
    const auto plans = make_plan({s}, *engine::find_preset(c.preset), templ);
    ASSERT_EQ(plans.size(), 1u);
    std::vector<Role> read;
    for (const auto& [role, file] : plans[0].inputs) read.push_back(role);
    EXPECT_EQ(read, c.read);
    // When neither smoothness nor roughness has a file, Smoothness is what is reported missing,
    // not the roughness that could have replaced it.
    EXPECT_EQ(plans[0].missing, c.missing);
    // The preset's suffix, not the name it is looked up by, fills {preset}: "orm" gives "ORM".
    EXPECT_EQ(plans[0].output, fs::path("p/x_" + std::string(engine::find_preset(c.preset)->suffix) + ".png"));
  }
}

TEST(Plan, RolesOfThePresetOnlyMissingAmbiguousAndConflicts) {
  const Preset& preset = *engine::find_preset("orm");
  // Builds a set with the root "p", so that each entry below needs just a folder, a name and its
  // files.
  auto set = [](const char* dir, const char* name, std::map<Role, std::vector<fs::path>> files) {
    return TextureSet{"p", dir, name, std::move(files)};
  };
  std::vector<TextureSet> sets = {
      set("p", "full", {{Role::AO, {"p/full_ao.png"}}, {Role::Roughness, {"p/full_rough.png"}},
                        {Role::Metallic, {"p/full_metal.png"}}, {Role::Height, {"p/full_height.png"}}}),
      set("p", "half", {{Role::Roughness, {"p/half_rough.png"}}, {Role::Height, {"p/a_height.png", "p/b_height.png"}}}),
      set("p", "two", {{Role::AO, {"p/two_ao.png", "p/two_occlusion.png"}}}),
  };
  const auto templ = std::get<OutputTemplate>(OutputTemplate::parse("{dir}/{set}_{preset}.png"));
  const auto plans = make_plan(sets, preset, templ);
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].inputs.size(), 3u);  // the height map is not read by this preset
  EXPECT_TRUE(plans[0].missing.empty());
  EXPECT_EQ(plans[0].output, fs::path("p/full_ORM.png"));
  EXPECT_EQ(plans[1].missing, (std::vector<Role>{Role::AO, Role::Metallic}));
  EXPECT_TRUE(plans[1].ambiguous.empty());  // two height maps do not matter to it
  // Both candidates are kept under the role, so a message can name them.
  EXPECT_EQ(plans[2].ambiguous.at(Role::AO).size(), 2u);
  for (const auto& p : plans) EXPECT_EQ(p.conflict, "");

  // Every set into one file, and an output that is an input.
  const auto one = make_plan(sets, preset, std::get<OutputTemplate>(OutputTemplate::parse("p/all.png")));
  // The first set keeps the shared output; the sets after it carry the conflict, which names the
  // first.
  EXPECT_EQ(one[0].conflict, "");
  EXPECT_NE(one[1].conflict.find("also the output of the set full"), std::string::npos) << one[1].conflict;
  EXPECT_NE(one[2].conflict, "");
  // With this template the output of "full" is p/full_ao.png, the very file it reads for AO.
  const auto onto_input = make_plan(sets, preset, std::get<OutputTemplate>(OutputTemplate::parse("{dir}/{set}_ao.png")));
  EXPECT_NE(onto_input[0].conflict.find("is an input of the set full"), std::string::npos) << onto_input[0].conflict;
  EXPECT_EQ(onto_input[1].conflict, "");  // p/half_ao.png is no one's input
  // p/two_ao.png is one of two candidates for its role, and it still counts as an input that must
  // not be overwritten.
  EXPECT_NE(onto_input[2].conflict.find("is an input of the set two"), std::string::npos) << onto_input[2].conflict;
}

}  // namespace
}  // namespace varnello::batch
