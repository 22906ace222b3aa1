/*
 * Starts child programs with posix_spawnp and turns what waitpid reports into a single status
 * number. A captured run has a fixed order: spawn, close our write ends, read both pipes to their
 * end, then reap the child. The waited-for, the kept and the detached start share make_argv and
 * wait_for; the first two report ENOENT as a missing program and throw on other spawn errors,
 * while the detached one folds every failure into false.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

extern char** environ;

namespace varnello::platform {
namespace {

// The pointers lead into program and args, so both must outlive the returned vector. The closing
// null marks the end of the list for exec.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps these descriptors out of the started program; the copies dup2 puts on 1 and
    // 2 lack the flag and survive the exec.
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() { close_read(); close_write(); }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  // The -1 lets the destructor follow an explicit close without closing a reused descriptor
  // number.
  void close_read() { if (fds_[0] >= 0) ::close(fds_[0]); fds_[0] = -1; }
  void close_write() { if (fds_[1] >= 0) ::close(fds_[1]); fds_[1] = -1; }

 private:
  int fds_[2] = {-1, -1};
};

// Reads both pipes to their end together, so a child that fills one while
// we wait on the other cannot stall.
void drain(Pipe& out, Pipe& err, ProcessResult& result) {
  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[8192];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too: once the writers are gone it may come without POLLIN, and only the
      // read that returns 0 retires the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors; the Pipe still holds the real one and closes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137, while one that exits with 3 gives 3.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, Output output) {
  ProcessResult result;
  std::vector<char*> argv = make_argv(program, args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Pipe out, err;
  if (output == Output::Capture) {
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While we hold a write end ourselves, drain would never see end of file.
  out.close_write();
  err.close_write();
  if (rc == ENOENT) {
    result.not_found = true;
    return result;
  }
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot run " + program);
  if (output == Output::Capture) drain(out, err, result);
  // Reaped only after draining, since a child blocked on a full pipe cannot exit.
  result.status = wait_for(pid);
  return result;
}

StartedProcess::StartedProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc == ENOENT) {
    not_found_ = true;
    return;
  }
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot run " + program);
  pid_ = pid;
}

StartedProcess::~StartedProcess() {
  if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
}

int StartedProcess::wait() {
  if (pid_ > 0) {
    status_ = wait_for(pid_);
    // Once reaped, the pid may be given to another process, so neither a later call nor the
    // destructor may wait on it.
    pid_ = -1;
  }
  return status_;
}

std::optional<std::filesystem::path> find_program(const std::string& program) {
  const auto runnable = [](const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (runnable(program)) return std::filesystem::path(program);
    return std::nullopt;
  }
  // glibc's own default when PATH is unset.
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  // The <= admits a last empty entry: for "/bin:" start reaches 5, equal to the size, and the
  // current directory is tried.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current directory.
    const std::filesystem::path dir = end == start ? std::filesystem::path(".") : std::filesystem::path(dirs.substr(start, end - start));
    if (runnable(dir / program)) return dir / program;
    start = end + 1;
  }
  return std::nullopt;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = make_argv(program, args);
  // The intermediate child starts the program and exits at once; the
  // program is then adopted by init, which reaps it.
  const pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    setsid();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // _exit skips the exit handlers and stdio buffers copied from the parent; the code carries the
    // spawn's outcome to wait_for.
    _exit(rc == 0 ? 0 : 1);
  }
  return wait_for(middle) == 0;
}

}  // namespace varnello::platform
