// Content identity of files, and the manifest that records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "batch/file_identity.h"
#include "batch/manifest.h"
#include "files.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace varnello::batch {
namespace {

using testing::read_file;
using testing::write_file;

// The hash depends on the bytes alone, so equal files agree and a rewrite does not matter to it.
// The stamp belongs to one file and its last write, and it changes even when the same bytes are
// written again.
TEST(FileIdentity, HashFollowsContentStampFollowsWrites) {
  testing::TempDir tmp;
  const std::string big(3 << 20, 'q');  // more than one read chunk
  write_file(tmp / "a", big);
  write_file(tmp / "b", big);
  // Same size, and just the last byte differs, so a hash that stopped after the first chunk would
  // miss it.
  write_file(tmp / "c", big.substr(0, big.size() - 1) + "r");
  EXPECT_EQ(hash_file(tmp / "a"), hash_file(tmp / "b"));
  EXPECT_NE(hash_file(tmp / "a"), hash_file(tmp / "c"));
  EXPECT_EQ(hash_file(tmp / "a").size(), 32u);
  EXPECT_THROW(hash_file(tmp / "none"), std::runtime_error);

  const auto before = stamp_file(tmp / "a");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(stamp_file(tmp / "a"), before);
  EXPECT_NE(stamp_file(tmp / "b"), before);  // another inode
  write_file(tmp / "a", big);  // same bytes, rewritten
  EXPECT_NE(stamp_file(tmp / "a"), before);
  // A missing file gives no stamp, whereas hash_file throws for it.
  EXPECT_FALSE(stamp_file(tmp / "none").has_value());
}

// Makes an entry whose output hash and AO hash carry the tag, so two entries for the same output
// with different tags compare unequal.
ManifestEntry entry(const std::string& output, const std::string& tag) {
  ManifestEntry e;
  e.output = output;
  e.output_stamp = {10, -5, 7, 99};
  e.output_hash = "h-" + tag;
  e.options = "varnello-pack 1 preset=orm depth=8 size=default";
  // The path holds a tab, a backslash and a newline, which have to be escaped in a format that
  // uses tabs between fields and newlines between entries.
  e.inputs = {{"ao", "../in\tput\\x\ny.png", {1, 2, 3, 4}, "a-" + tag}, {"roughness", "r.png", {5, 6, 7, 8}, "r"}};
  return e;
}

TEST(ManifestFormat, RoundTripsOddNamesAndDropsWhatDoesNotRead) {
  Manifest m;
  for (const char* name : {"plain_ORM.png", "tab\there.png", "new\nline.png", "back\\slash.png"}) {
    m.entries[name] = entry(name, name);
  }
  m.entries["none.png"] = entry("none.png", "n");
  // An entry with no inputs has to survive the round trip as well.
  m.entries["none.png"].inputs.clear();
  const std::string text = format_manifest(m);
  const Manifest back = parse_manifest(text);
  EXPECT_EQ(back.entries, m.entries);

  // A line cut short (no newline), garbage, a wrong input count: dropped alone.
  const std::string cut = text.substr(0, text.size() - 5);
  // Without its newline the last line counts as unfinished, so 4 of the 5 entries remain.
  EXPECT_EQ(parse_manifest(cut).entries.size(), m.entries.size() - 1);
  const std::string header = text.substr(0, text.find('\n') + 1);
  // The y.png line announces 5 inputs and lists none, so it is dropped, while x.png between the
  // two bad lines is kept.
  const Manifest mixed = parse_manifest(header + "garbage\n" + format_manifest(Manifest{{{"x.png", entry("x.png", "x")}}, {}}).substr(header.size()) +
                                        "y.png\t1\t2\t3\t4\th\to\t5\n");
  ASSERT_EQ(mixed.entries.size(), 1u);
  EXPECT_TRUE(mixed.entries.contains("x.png"));
  // The entry lines are intact here, but without the right first line none of them is read.
  EXPECT_TRUE(parse_manifest("some other file\n" + text.substr(header.size())).entries.empty());
  EXPECT_TRUE(parse_manifest("").entries.empty());
}

TEST(ManifestFile, RecordsKeepOtherEntriesAcrossWritersAndLeaveNoTemporaries) {
  testing::TempDir tmp;
  EXPECT_TRUE(load_manifest(tmp.path()).entries.empty());
  record_in_manifest(tmp.path(), entry("first.png", "1"));
  // Another process (a shard) wrote its own entry meanwhile.
  Manifest other = load_manifest(tmp.path());
  // Rewrites the whole file with an added entry, so the writers below start from content that this
  // process did not record.
  other.entries["theirs.png"] = entry("theirs.png", "t");
  write_file(tmp / std::string(MANIFEST_NAME), format_manifest(other));

  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; tmp may
    // be taken by reference, as the threads are joined before it goes away.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // t * 10 + i gives 0 to 79, so no two threads write the same output.
        std::string name = std::to_string(t * 10 + i);
        record_in_manifest(tmp.path(), entry(name.append(".png"), "x"));
      }
    });
  }
  for (auto& w : writers) w.join();
  record_in_manifest(tmp.path(), entry("first.png", "again"));

  const fs::path file = tmp / std::string(MANIFEST_NAME);
  const Manifest m = load_manifest(tmp.path());
  // 80 from the threads, plus first.png and theirs.png. Recording first.png again adds no entry.
  EXPECT_EQ(m.entries.size(), 82u);
  EXPECT_EQ(m.entries.at("first.png"), entry("first.png", "again"));  // the later line wins
  EXPECT_EQ(m.entries.at("theirs.png"), entry("theirs.png", "t"));

  // A writer killed half way through its line spoils that line alone.
  std::string text = read_file(file);
  // The broken line has no newline, so the next record must not be joined to it, or after.png
  // would be lost too.
  write_file(file, text + "half.png\t12\t3");
  record_in_manifest(tmp.path(), entry("after.png", "a"));
  EXPECT_EQ(load_manifest(tmp.path()).entries.size(), 83u);
  EXPECT_TRUE(load_manifest(tmp.path()).entries.contains("after.png"));

  // m was loaded before after.png was recorded, so that entry is added by hand.
  auto all = m.entries;
  all["after.png"] = entry("after.png", "a");
  compact_manifest(tmp.path());
  EXPECT_EQ(load_manifest(tmp.path()).entries, all);
  text = read_file(file);
  // 83 entries and the header. Compaction has dropped the older line for first.png and the
  // half-written one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 84);  // the header and one line per output
  EXPECT_EQ(tmp.entries(), std::vector<std::string>{std::string(MANIFEST_NAME)});

  fs::permissions(tmp.path(), fs::perms::owner_write, fs::perm_options::remove);
  if (::access(tmp.path().c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_THROW(record_in_manifest(tmp.path(), entry("no.png", "n")), std::runtime_error);
  }
}

// A content noted before its rename stays noted until the output's record,
// compaction included; it is never taken for the record itself.
TEST(ManifestFile, PendingContentsLastUntilTheirRecord) {
  testing::TempDir tmp;
  record_in_manifest(tmp.path(), entry("first.png", "old"));
  record_pending(tmp.path(), "first.png", "new-hash");
  record_pending(tmp.path(), "second.png", "their-hash");
  // The record comes after the note for second.png and clears it. first.png was recorded before
  // its note, so that note stays.
  record_in_manifest(tmp.path(), entry("second.png", "s"));
  const Manifest noted = load_manifest(tmp.path());
  EXPECT_EQ(noted.pending, (std::map<std::string, std::vector<std::string>, std::less<>>{{"first.png", {"new-hash"}}}));
  // The old entry stays in force while the new content is merely pending.
  EXPECT_EQ(noted.entries.at("first.png"), entry("first.png", "old"));
  compact_manifest(tmp.path());
  EXPECT_EQ(load_manifest(tmp.path()).pending, noted.pending);
  EXPECT_EQ(load_manifest(tmp.path()).entries, noted.entries);
}

}  // namespace
}  // namespace varnello::batch
