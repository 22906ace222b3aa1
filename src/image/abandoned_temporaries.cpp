#include "image/abandoned_temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "image/endings.h"
#include "image/fd.h"

namespace varnello::image {

namespace {

constexpr std::string_view TEMPORARY_ENDING = ".tmp";
constexpr std::size_t RANDOM_LETTERS = 8;

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A long target name is cut so the temporary name still fits NAME_MAX.
constexpr std::size_t LONGEST_TARGET = 200;

// Takes the writer's lock on a temporary file just created; false when the
// file was removed meanwhile as abandoned (the caller makes another).
bool hold_temporary_lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return true;  // no locks here: nothing removes it either
  }
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

}  // namespace

std::optional<std::string_view> temporary_target(std::string_view name) {
  // "." target "." 8 letters ".tmp"
  if (name.size() < 2 + RANDOM_LETTERS + TEMPORARY_ENDING.size() + 1 || name.front() != '.' ||
      !name.ends_with(TEMPORARY_ENDING)) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(1, name.size() - 1 - TEMPORARY_ENDING.size());
  const std::string_view letters = rest.substr(rest.size() - RANDOM_LETTERS);
  for (const char c : letters) {
    if (!is_letter_or_digit(c)) return std::nullopt;
  }
  const std::string_view target = rest.substr(0, rest.size() - RANDOM_LETTERS);
  if (!target.ends_with('.')) return std::nullopt;
  return target.substr(0, target.size() - 1);
}

bool is_temporary_name(std::string_view name) {
  const auto target = temporary_target(name);
  // Only saves of images; a long target's name is cut, so its ending may be too.
  return target && (has_accepted_ending(*target) || target->size() >= LONGEST_TARGET);
}

bool remove_if_unlocked(const std::filesystem::path& path) {
  const detail::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer is alive
  // Still the file that was locked, not one made since under the same name.
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return false;
  return ::unlink(path.c_str()) == 0;
}

int create_locked_temporary(const std::filesystem::path& target, std::filesystem::path& temp,
                            std::unique_ptr<detail::TemporaryRegistration>& registration) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  const std::filesystem::path dir = target.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(1, '.');
    name += target.filename().string().substr(0, LONGEST_TARGET);
    name += '.';
    for (std::size_t i = 0; i < RANDOM_LETTERS; ++i) name += letters[random() % (sizeof letters - 1)];
    name += TEMPORARY_ENDING;
    temp = dir.empty() ? std::filesystem::path(name) : dir / name;
    const detail::TerminatingSignalsHeld held;
    const detail::TemporaryCreation creation;
    registration = std::make_unique<detail::TemporaryRegistration>(temp.c_str());
    // Mode 0666 lets the umask decide, as for any newly created file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (hold_temporary_lock(fd)) return fd;
      // Another run took it for abandoned and removed it before the lock: another name.
      ::close(fd);
      registration.reset();
      continue;
    }
    const int err = errno;
    registration.reset();
    errno = err;
    if (err != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace varnello::image
