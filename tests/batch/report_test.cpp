// The JSON report, the progress output, the command line and the memory estimate.
#include <gtest/gtest.h>

#include <sstream>

#include "batch/batch_args.h"
#include "batch/progress.h"
#include "batch/report.h"

namespace fs = std::filesystem;

namespace varnello::batch {
namespace {

// Bytes are escaped one at a time unless they belong to a valid UTF-8 sequence, so the output
// stays valid JSON whatever bytes a file name holds.
TEST(Json, StringsEscapedAndAlwaysValid) {
  EXPECT_EQ(json_string("plain"), "\"plain\"");
  EXPECT_EQ(json_string("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  EXPECT_EQ(json_string("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");  // UTF-8 kept
  EXPECT_EQ(json_string("bad\xff\xc3"), "\"bad\\u00ff\\u00c3\"");                     // not UTF-8
  // These three bytes would decode to U+D800, which UTF-8 forbids, so they are escaped singly
  // instead of being kept like the euro sign above.
  EXPECT_EQ(json_string("\xed\xa0\x80"), "\"\\u00ed\\u00a0\\u0080\"");              // a surrogate
}

TEST(Json, ReportListsEverySetWithItsOutcome) {
  SetPlan a;
  a.set = TextureSet{"p", "p/sub", "rock", {}};
  a.inputs = {{Role::AO, "p/sub/rock_ao.png"}};
  a.missing = {Role::Metallic};
  a.output = "p/sub/rock_ORM.png";
  SetPlan b;
  b.set = TextureSet{"p", "p", "two", {}};
  b.ambiguous = {{Role::AO, {"p/two_ao.png", "p/two_occlusion.png"}}};
  b.output = "p/two_ORM.png";
  SetPlan c;
  c.set = TextureSet{"p", "p", "late", {}};
  c.output = "p/late_ORM.png";
  // None of the three outcomes has Status::Packed, yet the summary below expects one packed, one
  // skipped and one not started: a set written with a role missing still counts as packed.
  SetOutcome packed{Status::MissingRoles, "no file for metallic"};
  packed.files = {{Role::AO, {{512, 256}, 16}}};
  packed.output = OutputFacts{{512, 256}, 8, 1234};
  packed.seconds = 0.25;
  ReportHeader header;
  header.version = "0.1.0";
  header.preset = "orm";
  header.options = "depth=8";
  header.arguments = {"--preset", "orm"};
  header.shard = "2/3";
  header.seconds = 1.5;
  header.unmatched = {{"p", {"notes.png"}}};
  // Plans and outcomes are matched by position, so both lists must keep the same order and length.
  const std::string j = report_json(header, {a, b, c}, {packed, {Status::Ambiguous, "2 files"}, {Status::NotStarted}});
  // Each fragment is looked for on its own. Key order and spacing are pinned inside a fragment but
  // not between fragments; the brace after 0.250 pins "seconds" as the last key of its object.
  for (const char* part : {
           "\"schema\": 2",
           "\"preset\": \"orm\"",
           "\"options\": \"depth=8\"",
           "\"arguments\": [\"--preset\", \"orm\"]",
           "\"shard\": \"2/3\"",
           "\"unmatched\": {\"p\": [\"notes.png\"]}",
           "\"inputs\": {\"ao\": {\"size\": \"512x256\", \"depth\": 16}}",
           "\"output_size\": \"512x256\", \"output_depth\": 8, \"output_bytes\": 1234",
           "\"seconds\": 0.250}",
           "\"status\": \"not-started\"",
           "\"summary\": {\"sets\": 3, \"packed\": 1, \"up-to-date\": 0, \"skipped\": 1, \"failed\": 0, "
           "\"not-started\": 1, \"seconds\": 1.500}",
           "{\"set\": \"sub/rock\", \"dir\": \"p/sub\", \"name\": \"rock\"",
           "\"files\": {\"ao\": \"p/sub/rock_ao.png\"}",
           "\"missing\": [\"metallic\"]",
           "\"status\": \"missing-roles\", \"reason\": \"no file for metallic\"",
           "\"ambiguous\": {\"ao\": [\"p/two_ao.png\", \"p/two_occlusion.png\"]}",
           "\"status\": \"ambiguous\"",
       }) {
    EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
  }
  // With no sets the key must still be there with an empty array, so a reader of the report need
  // not handle its absence.
  EXPECT_NE(report_json(ReportHeader{}, {}, {}).find("\"sets\": []"), std::string::npos);
}

TEST(Progress, LinesQuietAndLiveLine) {
  const SetOutcome packed{Status::Packed, ""}, failed{Status::Failed, "cannot open"};
  const SetOutcome current{Status::UpToDate, ""};
  struct Case {
    ProgressStyle style;
    std::string out, err;
  };
  // A failure goes to the error stream in both styles. It still advances the counter, which is why
  // the normal output jumps from [1/3] to [3/3].
  const std::string failure = "varnello-pack: b: failed: cannot open\n";
  const std::string summary = "3 sets: 1 packed, 1 up to date, 0 skipped, 1 failed in 0.00 s\n";
  const Case cases[] = {
      {ProgressStyle::Lines, "[1/3] packed a -> a.png\n[3/3] up-to-date c\n" + summary, failure},
      {ProgressStyle::Quiet, "", failure},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    Progress p(out, err, c.style, 3);
    // Only "a" is announced as started; "b" and "c" finish without it, so the count has to come
    // from finished() alone. In these two styles started() prints nothing.
    p.started("a");
    p.finished("a", "a.png", packed);
    p.finished("b", "b.png", failed);
    p.finished("c", "c.png", current);
    p.summary(0);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
  std::ostringstream out, err;
  // The live line is redrawn in place: \r goes back to the first column and \033[K clears what a
  // longer earlier line left behind.
  Progress live(out, err, ProgressStyle::LiveLine, 3);
  live.started("chars/rock");
  EXPECT_EQ(out.str(), "\r\033[K0/3 sets, chars/rock");
  live.finished("chars/rock", "x.png", packed);
  // Rate and time left depend on the clock, so just the fixed words around them are checked.
  EXPECT_NE(out.str().find("1/3 sets, "), std::string::npos);
  EXPECT_NE(out.str().find(" sets/s, "), std::string::npos);
  EXPECT_NE(out.str().find(" left"), std::string::npos);
  live.summary(0);
  // The total of 3 comes from the constructor, not from the one set finished. The live line is
  // cleared before the summary takes its place.
  EXPECT_TRUE(out.str().ends_with("\r\033[K3 sets: 1 packed, 0 up to date, 0 skipped, 0 failed in 0.00 s\n")) << out.str();
  EXPECT_EQ(format_duration(5), "5s");
  EXPECT_EQ(format_duration(65), "1:05");
  // 3725 is 3600 + 2 * 60 + 5. Parts after the first are padded to two digits.
  EXPECT_EQ(format_duration(3725), "1:02:05");
}

BatchParse parse(std::vector<std::string_view> args) { return parse_batch_args(args); }

TEST(BatchArgs, AcceptedLines) {
  // After "--" nothing is read as an option, so "-c" ends up among the folders behind "a" and "b".
  const BatchParse p = parse({"--preset", "orm", "--out", "out/{set}.tga", "-s", "1024x1024", "--dry-run", "--force",
                              "--jobs", "3", "--shard", "2/5", "--report", "r.json", "--quiet", "a", "b", "--", "-c"});
  // Has to be ASSERT, since the next line dereferences the preset pointer.
  ASSERT_EQ(p.action, BatchAction::Run) << p.error;
  EXPECT_EQ(p.args.preset->name, "orm");
  EXPECT_EQ(p.args.out_template, "out/{set}.tga");
  EXPECT_EQ(p.args.settings.size, (Size{1024, 1024}));
  EXPECT_TRUE(p.args.dry_run && p.args.force && p.args.quiet);
  EXPECT_EQ(p.args.jobs, 3);
  EXPECT_EQ(p.args.shard.index, 2u);
  EXPECT_EQ(p.args.shard.count, 5u);
  EXPECT_EQ(p.args.report, "r.json");
  EXPECT_EQ(p.args.dirs, (std::vector<std::string>{"a", "b", "-c"}));

  // The folder may also stand before the options. What isn't given takes its default: one shard,
  // depth 8, and no job count at all rather than a made-up number.
  const BatchParse d = parse({"proj", "--preset", "mra"});
  ASSERT_EQ(d.action, BatchAction::Run) << d.error;
  EXPECT_EQ(d.args.out_template, "{dir}/{set}_{preset}{tokens}{udim}.png");
  EXPECT_EQ(d.args.settings.size, std::nullopt);
  EXPECT_EQ(d.args.settings.depth, 8);
  EXPECT_EQ(d.args.shard.count, 1u);
  EXPECT_FALSE(d.args.jobs.has_value());
  EXPECT_EQ(parse({"--help"}).action, BatchAction::Help);
}

TEST(BatchArgs, UsageErrors) {
  // Each line breaks one rule: no preset, no folder, an option repeated even with the same value,
  // 16385 just past the largest side, "2x" with a tail after its number, shard 4 of 3.
  const std::vector<std::vector<std::string_view>> cases = {
      {"proj"},
      {"--preset", "nope", "proj"},
      {"--preset", "orm"},
      {"--preset", "orm", "--preset", "orm", "proj"},
      {"--preset"},
      {"--preset", "orm", "--bogus", "proj"},
      {"--preset", "orm", "--out", "{dir}/{set}.gif", "proj"},
      {"--preset", "orm", "--out", "{dir}/{x}.png", "proj"},
      {"--preset", "orm", "--depth", "12", "proj"},
      {"--preset", "orm", "--depth", "16", "--out", "{set}.jpg", "proj"},
      {"--preset", "orm", "-s", "16385x1000", "proj"},
      {"--preset", "orm", "--jobs", "0", "proj"},
      {"--preset", "orm", "--jobs", "2x", "proj"},
      {"--preset", "orm", "--shard", "4/3", "proj"},
      {"--preset", "orm", "--shard", "1", "proj"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (auto a : args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    const BatchParse p = parse(args);
    EXPECT_EQ(p.action, BatchAction::UsageError);
    EXPECT_FALSE(p.error.empty());
  }
}

}  // namespace
}  // namespace varnello::batch
