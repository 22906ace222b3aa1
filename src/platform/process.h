// Running another program with an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnello::platform {

struct ProcessResult {
  bool not_found = false;  // no program of that name on PATH: nothing ran
  int status = -1;         // exit status; 128 + N when killed by signal N
  std::string out;         // captured standard output, when asked for
  std::string err;         // captured standard error, when asked for
};

enum class Output { Inherit, Capture };

// Runs program (looked up on PATH) with args and waits for it to end.
// Throws std::system_error only when the process cannot be started for a
// reason other than a missing program.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, Output output);

// A child started without waiting for it, its output going where ours goes.
class StartedProcess {
 public:
  // Starts program (looked up on PATH); not_found() when there is none.
  StartedProcess(const std::string& program, const std::vector<std::string>& args);
  ~StartedProcess();  // reaps the child if it has ended; never blocks
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;

  bool not_found() const { return not_found_; }
  // Waits for the child to end and answers its status (again on later calls).
  int wait();

 private:
  bool not_found_ = false;
  int pid_ = -1;
  int status_ = -1;
};

// Where posix_spawnp would find program: a name with a slash as it is,
// otherwise the first executable regular file of that name along PATH.
std::optional<std::filesystem::path> find_program(const std::string& program);

// Starts program with args and returns at once; the child is detached and
// never becomes a zombie. Returns false when it could not be started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace varnello::platform
