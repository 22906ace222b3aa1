/*
 * Starts openbox with a throwaway home folder and holds the constructor until a probe window shows
 * that it manages the screen. The probe goes over a display connection of its own, closed before
 * the constructor returns. DISPLAY must already name a running X server, and the destructor ends
 * the process.
 */
#include "window_manager.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace varnello::testing {
namespace {

// Whether a window mapped now gets a frame of the window manager's: the
// proof that it manages the screen, not only that it has started.
bool frames_a_window(Display* display, std::chrono::steady_clock::time_point end, pid_t wm) {
  const Window root = DefaultRootWindow(display);
  const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(display, probe);
  bool framed = false;
  // waitpid answers 0 while the child runs, so an early exit ends the loop without using up the
  // time limit.
  while (!framed && std::chrono::steady_clock::now() < end && waitpid(wm, nullptr, WNOHANG) == 0) {
    Window root_of = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // An unmanaged window stays a direct child of the root; a frame becomes its new parent.
    if (XQueryTree(display, probe, &root_of, &parent, &children, &count)) framed = parent != root;
    if (children) XFree(children);
    if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return framed;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

WindowManager::WindowManager() {
  // XDG_ variables are dropped too, as they could point past the new HOME to the user's own
  // folders.
  std::vector<std::string> env = {"HOME=" + home_.path().string()};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_", 4) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {"openbox", "--sm-disable"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Opened before the spawn, so a failure here leaves no child to stop.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot open the display for openbox");
  }
  const int rc = posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    XCloseDisplay(display);
    throw std::runtime_error("cannot start openbox");
  }
  const bool managed = frames_a_window(display, std::chrono::steady_clock::now() + std::chrono::seconds(20), pid_);
  XCloseDisplay(display);
  // A throwing constructor never reaches the destructor, so the child is stopped here.
  if (!managed) {
    stop(pid_);
    throw std::runtime_error("openbox did not take the screen");
  }
}

// The body runs before home_ is destroyed, so openbox is told to end before its folder goes.
WindowManager::~WindowManager() { stop(pid_); }

}  // namespace varnello::testing
