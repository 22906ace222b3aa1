// Shared by the robustness tests: the corrupt-input set, a child runner
// with limits, and a way to lose root's right to read everything.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "as_nobody.h"
#include "files.h"
#include "pillow.h"
#include "platform/process.h"

namespace varnello::testing {

// Under AddressSanitizer, which reserves terabytes of shadow memory up
// front, neither an address-space limit nor a memory figure means anything.
#ifdef VARNELLO_SANITIZED
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif

struct CorruptInput {
  std::string expect;  // "fail", "any", "limit" or "unreadable"
  std::string name;
};

// Writes the corrupt-input set into dir with the committed generator.
inline std::vector<CorruptInput> make_corrupt_inputs(const std::filesystem::path& dir) {
  run_python({VARNELLO_CORRUPT_SCRIPT, dir.string()});
  std::vector<CorruptInput> inputs;
  std::ifstream manifest(dir / "manifest.txt");
  for (std::string line; std::getline(manifest, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) inputs.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  if (inputs.size() < 100) throw std::runtime_error("the corrupt-input manifest is too short");
  return inputs;
}

struct ChildLimits {
  std::optional<rlim_t> address_space;  // RLIMIT_AS in bytes
  std::optional<uid_t> uid;             // run as this user (and its group)
  std::chrono::seconds timeout{30};
};

struct ChildResult {
  bool timed_out = false;
  int signal = 0;   // set when killed by a signal
  int status = -1;  // exit status otherwise
  std::string out, err;
  long max_rss_kib = 0;
};

// Runs argv[0] (a path) with argv, no shell, standard input closed.
inline ChildResult run_child(const std::vector<std::string>& argv, const ChildLimits& limits = {}) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (limits.address_space) {
      const rlimit lim{*limits.address_space, *limits.address_space};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (limits.uid && (setgroups(0, nullptr) != 0 || setgid(*limits.uid) != 0 || setuid(*limits.uid) != 0)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ChildResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto end = std::chrono::steady_clock::now() + limits.timeout;
  for (int open_fds = 2; open_fds > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// The name of a hidden temporary file of `target` created in its folder,
// watched through `watch` (inotify, IN_CREATE), or empty when none came
// within `limit`.
inline std::string created_temporary(int watch, const std::string& target, std::chrono::milliseconds limit) {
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

std::vector<std::string> temporary_files(const std::filesystem::path& dir);

// What a signal in the middle of an export to `out` in `dir` leaves: the
// program ended by that very signal (wait status `status`), its temporary
// file `seen` gone and no other, the old file as it was.
inline void expect_interrupted_export(int status, int sig, const std::filesystem::path& dir, const std::string& seen,
                                      const std::filesystem::path& out) {
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export was over before the signal came; exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_FALSE(std::filesystem::exists(dir / seen));
  EXPECT_TRUE(temporary_files(dir).empty());
  EXPECT_EQ(read_file(out), "old");
}

// Files a failed save could have left beside its target.
inline std::vector<std::string> temporary_files(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".tmp")) found.push_back(it->path().string());
  }
  return found;
}

}  // namespace varnello::testing
