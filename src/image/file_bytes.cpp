/*
 * Opens an image file, accepts it only if it is a non-empty regular file, and brings its bytes
 * into memory. The open, the check and the read share one descriptor, so the length checked
 * belongs to the file that is read. read_image_file copies up to a limit, while WholeFile copies
 * small files and maps larger ones behind the same span.
 */
#include "image/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "image/codec.h"
#include "image/fd.h"
#include "image/file_named.h"

namespace varnello::image::detail {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The open file's length; throws for what is not a non-empty regular file.
std::size_t regular_size(const Fd& fd, const std::filesystem::path& path) {
  if (fd.get() < 0) throw ImageError("cannot open " + describe(path) + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw ImageError("cannot read " + describe(path) + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw ImageError("cannot read " + describe(path) + ": not a regular file");
  if (st.st_size == 0) throw ImageError("cannot read " + describe(path) + ": the file is empty");
  return static_cast<std::size_t>(st.st_size);
}

// O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer;
// anything that is not a regular file is refused right after.
Fd open_input(const std::filesystem::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); }

FileBytes read_open(const Fd& fd, const std::filesystem::path& path, std::size_t file_size, std::size_t limit) {
  FileBytes file;
  file.file_size = file_size;
  // With a limit of 4096, a 10000-byte file gives size 4096 and file_size 10000, which tells the
  // caller that more follows.
  file.size = std::min(file.file_size, limit);
  file.data = std::make_unique_for_overwrite<std::uint8_t[]>(file.size);
  std::size_t done = 0;
  // One read may return fewer bytes than asked for, so this goes on until size is reached. The
  // buffer starts uninitialised, and it is returned only once filled.
  while (done < file.size) {
    const ssize_t n = ::read(fd.get(), file.data.get() + done, file.size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ImageError("cannot read " + describe(path) + ": " + errno_text(errno));
    }
    if (n == 0) throw ImageError("cannot read " + describe(path) + ": the file shrank while being read");
    done += static_cast<std::size_t>(n);
  }
  return file;
}

}  // namespace

FileBytes read_image_file(const std::filesystem::path& path, std::size_t limit) {
  const Fd fd = open_input(path);
  return read_open(fd, path, regular_size(fd, path), limit);
}

WholeFile::WholeFile(const std::filesystem::path& path) {
  const Fd fd = open_input(path);
  size_ = regular_size(fd, path);
  // Exactly 4 MiB is still read; one byte more is mapped.
  if (size_ <= READ_UP_TO) {
    read_ = read_open(fd, path, size_, size_);
    data_ = read_.data.get();
    return;
  }
  // The mapping outlives the descriptor, which closes when the constructor returns. A zero length
  // would make mmap fail, but regular_size has already refused empty files.
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) throw ImageError("cannot read " + describe(path) + ": " + errno_text(errno));
  data_ = static_cast<const std::uint8_t*>(p);
  mapped_ = true;
}

WholeFile::~WholeFile() {
  if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace varnello::image::detail
