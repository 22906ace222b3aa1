#include "image/abandoned_temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "image/endings.h"
#include "image/fd.h"

namespace varnello::image {

namespace {

constexpr std::string_view TEMPORARY_ENDING = ".tmp";
constexpr std::size_t RANDOM_LETTERS = 8;

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_temporary_name(std::string_view name) {
  // "." target "." 8 letters ".tmp"
  if (name.size() < 2 + RANDOM_LETTERS + TEMPORARY_ENDING.size() + 1 || name.front() != '.' ||
      !name.ends_with(TEMPORARY_ENDING)) {
    return false;
  }
  const std::string_view rest = name.substr(1, name.size() - 1 - TEMPORARY_ENDING.size());
  const std::string_view letters = rest.substr(rest.size() - RANDOM_LETTERS);
  for (const char c : letters) {
    if (!is_letter_or_digit(c)) return false;
  }
  const std::string_view target = rest.substr(0, rest.size() - RANDOM_LETTERS);
  if (!target.ends_with('.')) return false;
  // Only saves of images; a long target's name is cut, so its ending may be too.
  return has_accepted_ending(target.substr(0, target.size() - 1)) || target.size() > 200;
}

bool remove_if_abandoned(const std::filesystem::path& path) {
  if (!is_temporary_name(path.filename().native())) return false;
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

bool hold_temporary_lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return true;  // no locks here: nothing removes it either
  }
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

}  // namespace varnello::image
