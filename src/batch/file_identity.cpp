/*
 * Turns a file into the values that tell whether it changed: a stamp copied from stat, and a hash
 * of its bytes read chunk by chunk to the end. A failed stat yields nullopt, while a failed open
 * or read throws.
 */
#include "batch/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// Inlined: the hash needs no run-time library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace varnello::batch {

std::optional<FileStamp> stamp_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  // Widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

std::string hash_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open '" + path.string() + "': " + std::strerror(errno));
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
  XXH3_128bits_reset(state.get());
  constexpr std::size_t CHUNK = std::size_t{128} << 10;
  const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), CHUNK);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, so it is kept for the message.
      const int err = errno;
      ::close(fd);
      throw std::runtime_error("cannot read '" + path.string() + "': " + std::strerror(err));
    }
    XXH3_128bits_update(state.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  const XXH128_hash_t h = XXH3_128bits_digest(state.get());
  char hex[33];
  // High half first, each half padded with zeros to 16 digits; the 33rd char is the terminator.
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                static_cast<unsigned long long>(h.low64));
  return hex;
}

}  // namespace varnello::batch
