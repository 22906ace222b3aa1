// The real program, ended by a terminating signal while it writes an export:
// it ends by that signal, leaves no hidden temporary file and the old file
// stays as it was.
#include <sys/inotify.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/self_path.h"
#include "robust_gui.h"
#include "running_program.h"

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
    testing::write_file(out, "old");
    answer(out.string());  // the zenity stand-in's answer, inherited
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);

    testing::RunningProgram program({(platform::executable_dir() / "varnello").string()});
    // Until the window is up and takes clicks: a click that came too early
    // is simply given again.
    std::string seen;
    for (int attempt = 0; attempt < 10 && seen.empty(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      click(convert);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      click(export_);
      seen = testing::created_temporary(watch, "out.bmp", std::chrono::seconds(6));
    }
    program.signal(seen.empty() ? SIGKILL : sig);
    const int status = program.wait();
    close(watch);

    ASSERT_FALSE(seen.empty()) << "the export never started";
    ASSERT_NO_FATAL_FAILURE(testing::expect_interrupted_export(status, sig, dir.path(), seen, out));
  }
}

}  // namespace
}  // namespace varnello
