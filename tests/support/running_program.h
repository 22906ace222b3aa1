// A program a test starts to signal while it runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace varnello::testing {

class RunningProgram {
 public:
  struct Options {
    std::filesystem::path out, err;  // files for its output; empty: ours
    std::vector<std::string> env;    // "NAME=value" entries added to ours
  };

  // argv[0] is the program's path. Its signals start with their default
  // actions, as when started from a shell.
  explicit RunningProgram(const std::vector<std::string>& argv, const Options& options = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!options.out.empty()) posix_spawn_file_actions_addopen(&actions, 1, options.out.c_str(), flags, 0644);
    if (!options.err.empty()) posix_spawn_file_actions_addopen(&actions, 2, options.err.c_str(), flags, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(options.env);
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('=') + 1);
      const auto replaced = [&](const std::string& v) { return v.starts_with(name); };
      if (std::none_of(options.env.begin(), options.env.end(), replaced)) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv.front());
  }
  ~RunningProgram() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }
  // Whether it has ended, without waiting.
  bool ended() {
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }
  // Waits for its end and answers the wait status (again on later calls).
  int wait() {
    while (!reaped_) {
      if (waitpid(pid_, &status_, 0) == pid_ || errno != EINTR) reaped_ = true;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

}  // namespace varnello::testing
