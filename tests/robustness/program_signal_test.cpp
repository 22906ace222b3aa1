// The real program, ended by a terminating signal while it writes an export:
// it ends by that signal, leaves no hidden temporary file and the old file
// stays as it was.
#include <sys/inotify.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/self_path.h"
#include "robust_gui.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

// Root coordinates of the middle of a widget of the page.
struct Point {
  int x, y;
};

class ProgramSignalTest : public testing::PageTest {
 protected:
  Point middle_of(const std::string& widget) {
    return {tk("winfo", "rootx", widget).to_int() + tk("winfo", "width", widget).to_int() / 2,
            tk("winfo", "rooty", widget).to_int() + tk("winfo", "height", widget).to_int() / 2};
  }
  static void click(Point p) {
    platform::run_process("xdotool", {"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"},
                          platform::Output::Capture);
  }
};

// The name of a hidden temporary file of `target` created in its folder,
// watched through `watch`, or empty when none came within `limit`.
std::string created_temporary(int watch, const std::string& target, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fd{watch, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const std::string name = event->len ? event->name : "";
      if (name.starts_with("." + target + ".") && name.ends_with(".tmp")) return name;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST_F(ProgramSignalTest, SignalDuringExportLeavesNoTemporary) {
  // The program shows the same page at the same place (no window manager:
  // both windows sit at +0+0); this one only gives the coordinates.
  const Point convert = middle_of(page.child("convert_button"));
  const Point export_ = middle_of(page.child("export_button"));
  tk("wm", "withdraw", ".");
  tk.update();

  const fs::path out = dir / "out.bmp";  // 4096 x 4096: 48 MiB to write
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    std::ofstream(out) << "old";
    answer(out.string());  // the zenity stand-in's answer, inherited
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);

    const std::string program = (platform::executable_dir() / "varnello").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (const int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the window is up and takes clicks: a click that came too early
    // is simply given again.
    std::string seen;
    for (int attempt = 0; attempt < 10 && seen.empty(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      click(convert);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      click(export_);
      seen = created_temporary(watch, "out.bmp", std::chrono::seconds(6));
    }
    if (!seen.empty()) kill(pid, sig);
    else kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(watch);

    ASSERT_FALSE(seen.empty()) << "the export never started";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the export was over before the signal came; exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(dir / seen));
    EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
    EXPECT_EQ(testing::read_file(out), "old");
  }
}

}  // namespace
}  // namespace varnello
