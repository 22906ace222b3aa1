// The typed layer over Tcl/Tk: values reach Tk as they are, C++ failures
// become Tcl errors, failed handlers are reported on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "gui_helpers.h"
#include "tk/interp.h"
#include "tk/photo.h"

namespace varnello {
namespace {

class TkLayerTest : public ::testing::Test {
 protected:
  tk::Interp tk{"varnello"};
};

TEST_F(TkLayerTest, ValuesArePassedAsWordsNeverAsScript) {
  const std::string values[] = {"we{ir}d [exec touch PWNED] $env(HOME).png", "{", "}", "\\", "a\"b", "; exit 3",
                                "caf\xc3\xa9", "  two  spaces  ", ""};
  for (const std::string& v : values) {
    tk("set", "value", v);
    EXPECT_EQ(tk("set", "value").str(), v);
    tk("label", ".l", "-text", v);
    EXPECT_EQ(tk(".l", "cget", "-text").str(), v);
    tk("destroy", ".l");
  }
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
  const tk::Obj list = tk::Obj::list({"a b", "{", "[x]"});
  EXPECT_EQ(tk("llength", list).to_int(), 3);
  EXPECT_EQ(tk("lindex", list, 1).str(), "{");
}

TEST_F(TkLayerTest, CommandsReceiveTheirArgumentsAndTurnExceptionsIntoErrors) {
  std::vector<std::string> seen;
  const std::string echo = tk.add_command([&](tk::Args args) {
    for (Tcl_Obj* a : args) seen.push_back(tk::Obj(a).str());
    return tk::Obj("done");
  });
  EXPECT_EQ(tk(echo, "one", "[two]", "").str(), "done");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "[two]", ""}));

  const std::string failing = tk.add_command([](tk::Args) -> tk::Obj { throw std::runtime_error("the reason"); });
  try {
    tk(failing);
    FAIL() << "no error";
  } catch (const tk::TclError& e) {
    EXPECT_NE(std::string(e.what()).find("the reason"), std::string::npos);
  }
  EXPECT_EQ(tk("catch", tk::Obj::list({failing})).to_int(), 1);
}

TEST_F(TkLayerTest, FailedHandlersAreReportedAndTheLoopGoesOn) {
  const std::string failing = tk.add_command([](tk::Args) -> tk::Obj { throw std::runtime_error("bad file x.png"); });
  int later = 0;
  const std::string next = tk.add_command([&](tk::Args) { ++later; return tk::Obj(); });
  ::testing::internal::CaptureStderr();
  tk("after", "idle", failing);
  tk("after", "idle", next);
  testing::pump(tk, std::chrono::milliseconds(100));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("bad file x.png"), std::string::npos) << err;
  EXPECT_EQ(later, 1);
  // No modal error window was opened.
  EXPECT_EQ(tk("winfo", "children", ".").str(), "");
}

TEST_F(TkLayerTest, PhotosTakeGrayRgbAndRgbaPixels) {
  Raster gray(Mode::L, 2, 1), rgb(Mode::RGB, 1, 1), rgba(Mode::RGBA, 1, 1);
  gray.data()[0] = 10;
  gray.data()[1] = 200;
  for (int i = 0; i < 3; ++i) rgb.data()[i] = static_cast<std::uint8_t>(i + 1);
  for (int i = 0; i < 4; ++i) rgba.data()[i] = static_cast<std::uint8_t>(i < 3 ? i + 4 : 0);
  tk::Photo g(tk, gray), c(tk, rgb), a(tk, rgba);
  EXPECT_EQ(tk(g.name(), "get", 1, 0).str(), "200 200 200");
  EXPECT_EQ(tk(c.name(), "get", 0, 0).str(), "1 2 3");
  EXPECT_EQ(tk(a.name(), "transparency", "get", 0, 0).to_bool(), true);
  std::string name;
  {
    tk::Photo gone(tk, gray);
    name = gone.name();
    EXPECT_EQ(tk("image", "width", name).to_int(), 2);
  }
  // The last owner letting go deletes the image.
  EXPECT_EQ(tk("lsearch", "-exact", tk("image", "names"), name).to_int(), -1);
  EXPECT_NE(tk("lsearch", "-exact", tk("image", "names"), g.name()).to_int(), -1);
  EXPECT_THROW(tk::Photo(tk, Raster(Mode::CMYK, 1, 1)), tk::TclError);
}

// Tcl's encoding of file names, and whether Tcl finds a file whose name is
// UTF-8, in a fresh process whose environment sets only `locale` (nothing
// when empty): "<encoding> <found>".
std::string names_seen_with_locale(const std::string& locale, const std::filesystem::path& file) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(name);
    if (!locale.empty()) putenv(const_cast<char*>(locale.c_str()));
    std::string answer;
    try {
      tk::Interp tk{"varnello"};
      answer = tk("encoding", "system").str() + " " + tk("file", "exists", file.string()).str();
    } catch (const std::exception& e) {
      answer = e.what();
    }
    if (write(pipe_fds[1], answer.data(), answer.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  return answer;
}

// Without a locale (env -i, a bare service, a fresh CI machine) file names
// are UTF-8, as everywhere else in the program: Tk's file dialog finds the
// file the user typed. A locale that is set keeps deciding.
TEST(TkFileNames, AreUtf8WhenTheEnvironmentNamesNoLocale) {
  testing::TempDir dir;
  // "ünïcødé 日本 ☃.png" in UTF-8.
  const std::string name = std::string("\xc3\xbcn\xc3\xaf") + "c\xc3\xb8" + "d\xc3\xa9 " + "\xe6\x97\xa5\xe6\x9c\xac " +
                           "\xe2\x98\x83" + ".png";
  const std::filesystem::path file = dir / name;
  testing::write_file(file, "x");
  const std::pair<std::string, std::string> cases[] = {
      {"", "utf-8 1"},
      {"LANG=C", "utf-8 1"},
      {"LC_ALL=POSIX", "utf-8 1"},
      {"LANG=C.UTF-8", "utf-8 1"},
      {"LANG=en_US.ISO-8859-1", "iso8859-1 0"},
  };
  for (const auto& [locale, want] : cases) EXPECT_EQ(names_seen_with_locale(locale, file), want) << locale;
}

}  // namespace
}  // namespace varnello
