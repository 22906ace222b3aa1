// Child processes: argument vectors arrive unchanged, both output streams
// are captured apart, exit statuses come back, a missing program is told
// apart from one that fails.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace varnello::platform {
namespace {

using testing::TempDir;

// Splits the output of printf '%s\0' back into its words.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // A NUL ends a word rather than separating two, so empty arguments survive: "a", NUL, NUL
    // gives "a" and "". std::exchange also leaves word empty for the next one.
    if (c == '\0') words.push_back(std::exchange(word, {}));
    else word += c;
  }
  EXPECT_TRUE(word.empty()) << "output does not end with a NUL";
  return words;
}

TEST(RunProcess, ArgumentsArriveAsTheyWere) {
  TempDir dir;
  // Two of the arguments are shell commands that would create this file if anything expanded them
  // on the way.
  const std::string marker = (dir / "ran").string();
  const std::vector<std::string> args = {
      "plain", "two words", "  padded  ", "", "\"double\" and 'single'", "$(touch " + marker + ")",
      "`touch " + marker + "`", "$HOME ${PATH}", "-n", "--version", "back\\slash", "semi;colon && | > <",
      "new\nline", "tab\there", "*", "caf\xc3\xa9 \xe2\x82\xac", "{brace} [bracket]"};
  // The word after the script becomes $0, so the arguments under test start at $1 and "$@" holds
  // exactly those. printf repeats its format for each one and ends it with a NUL, the one byte an
  // argument cannot contain.
  std::vector<std::string> argv = {"-c", "printf '%s\\0' \"$@\"", "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult result = run_process("sh", argv, Output::Capture);
  ASSERT_FALSE(result.not_found);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(split_nul(result.out), args);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "an argument was run as a command";
}

TEST(RunProcess, CapturesOutputAndErrorApart) {
  // The error text is written between two pieces of normal output, so out must join both pieces in
  // order without it.
  const ProcessResult result =
      run_process("sh", {"-c", "printf 'to out\\n'; printf 'to err' >&2; printf 'more out'; exit 4"}, Output::Capture);
  EXPECT_EQ(result.out, "to out\nmore out");
  EXPECT_EQ(result.err, "to err");
  EXPECT_EQ(result.status, 4);
  EXPECT_FALSE(result.not_found);
}

// A child that fills one pipe while the other stays quiet must not stall.
TEST(RunProcess, LargeOutputOnBothStreams) {
  // These sizes far exceed what a Linux pipe holds by default (64 KiB). A parent reading one
  // stream to its end before the other would leave the child blocked on the second pipe, each
  // waiting for the other.
  const ProcessResult result = run_process(
      "sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' a; head -c 700000 /dev/zero | tr '\\0' b >&2; "
                   "head -c 300000 /dev/zero | tr '\\0' c"},
      Output::Capture);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.size(), 1300000u);
  // The first byte that is not an "a" sits at 1000000, so the 300000 bytes written after the error
  // output follow the first block without loss or mixing.
  EXPECT_EQ(result.out.find_first_not_of('a'), 1000000u);
  EXPECT_EQ(result.err, std::string(700000, 'b'));
}

TEST(RunProcess, ExitStatuses) {
  struct Case { std::string script; int status; };
  // A child ended by a signal reports 128 plus the signal's number, as shells do: 137 for signal 9
  // and 143 for signal 15. $$ is the shell's own process id, so it ends itself.
  const Case cases[] = {{"exit 0", 0}, {"exit 1", 1}, {"exit 2", 2}, {"exit 255", 255}, {"kill -9 $$", 128 + 9},
                        {"kill -TERM $$", 128 + 15}};
  for (const Case& c : cases) {
    const ProcessResult result = run_process("sh", {"-c", c.script}, Output::Capture);
    EXPECT_FALSE(result.not_found) << c.script;
    EXPECT_EQ(result.status, c.status) << c.script;
  }
}

TEST(RunProcess, MissingProgramIsNotAFailure) {
  // Both modes are tried, since a missing program must be recognised whether or not its output is
  // captured.
  for (const Output output : {Output::Capture, Output::Inherit}) {
    const ProcessResult missing = run_process("varnello-no-such-program", {"--version"}, output);
    EXPECT_TRUE(missing.not_found);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "");
  }
  // A program that runs and fails is found.
  const ProcessResult failing = run_process("false", {}, Output::Capture);
  EXPECT_FALSE(failing.not_found);
  EXPECT_EQ(failing.status, 1);
}

TEST(RunProcess, MissingProgramFollowsPath) {
  TempDir dir;
  const std::filesystem::path tool = dir / "varnello-test-tool";
  testing::write_file(tool, "#!/bin/sh\necho found \"$1\"\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string old_path = getenv("PATH");
  setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  const ProcessResult found = run_process("varnello-test-tool", {"x y"}, Output::Capture);
  // PATH now names only the temporary directory, which has no sh, so the lookup must fail even
  // though sh exists elsewhere. This shows that the current PATH is used.
  setenv("PATH", dir.path().c_str(), 1);
  const ProcessResult without_sh = run_process("sh", {"-c", "exit 0"}, Output::Capture);
  // Put back before the checks, so that a failed one cannot leave later tests with the narrowed
  // PATH.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(found.not_found);
  EXPECT_EQ(found.out, "found x y\n");
  EXPECT_TRUE(without_sh.not_found);
}

// A file that is there but cannot be run is a failure to start, not a
// missing program.
TEST(RunProcess, UnrunnableProgramThrows) {
  TempDir dir;
  const std::filesystem::path file = dir / "not-executable";
  testing::write_file(file, "#!/bin/sh\nexit 0\n");
  // No execute bit is set for anyone, so on Linux even root is refused and the result does not
  // depend on who runs the tests.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THROW(run_process(file.string(), {}, Output::Capture), std::system_error);
}

TEST(RunProcess, InheritedOutputIsNotCaptured) {
  const ProcessResult result = run_process("sh", {"-c", "echo 'inherited output'; echo 'inherited error' >&2; exit 3"},
                                           Output::Inherit);
  // The status still comes back when the streams are inherited; only out and err stay empty.
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(SpawnDetached, StartsTheProgramAndReturnsAtOnce) {
  TempDir dir;
  const std::filesystem::path done = dir / "done";
  // The child waits for a file that only appears after we returned.
  const std::filesystem::path go = dir / "go";
  // In the script $1 is the file to wait for, $2 the text and $3 the result. The text goes to a
  // .part file that is then renamed, so once the result exists it is complete and the polling
  // below cannot read half of it.
  ASSERT_TRUE(spawn_detached("sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; printf '%s' \"$2\" > \"$3.part\" && mv \"$3.part\" \"$3\"",
                                    "sh", go.string(), "it's $(ran)", done.string()}));
  // The child cannot have finished, as its go file does not exist yet. A spawn_detached that
  // waited for its child would never have got here.
  EXPECT_FALSE(std::filesystem::exists(done));
  testing::write_file(go, "");
  // The deadline turns a child that never finishes into a failed test instead of a hang.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The quote and the $(...) must arrive as plain text, as they do with run_process.
  EXPECT_EQ(testing::read_file(done), "it's $(ran)");
}

TEST(SpawnDetached, MissingProgramIsReported) {
  EXPECT_FALSE(spawn_detached("varnello-no-such-program", {}));
}

TEST(StartedProcess, RunsWithoutWaitingAndReportsItsStatusOnWait) {
  TempDir dir;
  const std::filesystem::path go = dir / "go";
  // The child can only end once we have gone on past its start.
  StartedProcess child("sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; exit 7", "sh", go.string()});
  EXPECT_FALSE(child.not_found());
  // This has to come before wait(): the child loops until the file exists, so waiting first would
  // block for ever.
  testing::write_file(go, "");
  EXPECT_EQ(child.wait(), 7);
  // A child's status can be collected from the system only once, so a second wait() has to return
  // the remembered one.
  EXPECT_EQ(child.wait(), 7);
}

TEST(StartedProcess, MissingProgramIsToldApart) {
  StartedProcess missing("varnello-no-such-program", {"--version"});
  EXPECT_TRUE(missing.not_found());
  // Waiting for a program that never started returns at once, with a value no exit status from 0
  // to 255 can equal.
  EXPECT_EQ(missing.wait(), -1);
}

// Where a program is found, as posix_spawnp would look for it.
TEST(FindProgram, FollowsPathAndSkipsWhatCannotRun) {
  TempDir dir;
  namespace fs = std::filesystem;
  for (const char* sub : {"a", "b", "c", "cwd"}) fs::create_directory(dir / sub);
  const auto make = [](const fs::path& file, bool runnable) {
    testing::write_file(file, "#!/bin/sh\n");
    fs::permissions(file, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  };
  make(dir / "a/tool", false);  // there, but not runnable
  fs::create_directory(dir / "b/tool");  // a directory by that name
  make(dir / "c/tool", true);
  make(dir / "cwd/tool", true);
  make(dir / "cwd/other", true);
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();

  const std::string old_path = getenv("PATH");
  const fs::path old_cwd = fs::current_path();
  // The empty PATH entries and "./other" below are resolved against this directory, so it must be
  // set before the cases run.
  fs::current_path(dir / "cwd");
  struct Case {
    std::string path, program;
    std::optional<fs::path> found;
  };
  // The first runnable regular file wins: a:b:c passes over a/tool and the directory b/tool and
  // ends at c/tool, while a:b finds nothing. Results are the PATH entry joined with the name and
  // are compared as text, so an empty entry must give "./tool", not an absolute path.
  const Case cases[] = {
      {a + ":" + b + ":" + c, "tool", dir / "c/tool"},
      {c + ":" + a, "tool", dir / "c/tool"},
      {a + ":" + b, "tool", std::nullopt},
      {a + "::" + c, "tool", fs::path(".") / "tool"},  // an empty entry is the current directory
      {a + ":", "tool", fs::path(".") / "tool"},
      {c, "other", std::nullopt},
      {c, (dir / "cwd/other").string(), dir / "cwd/other"},  // a slash: taken as it is
      {c, (dir / "a/tool").string(), std::nullopt},
      {c, "./other", fs::path("./other")},
      {c, "", std::nullopt},
  };
  for (const Case& t : cases) {
    setenv("PATH", t.path.c_str(), 1);
    EXPECT_EQ(find_program(t.program), t.found) << "PATH=" << t.path << " program=" << t.program;
  }
  // Both the directory and PATH belong to the whole process, so they are restored for the tests
  // that follow.
  fs::current_path(old_cwd);
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace varnello::platform
