#include "image/file_bytes.h"

#include <fcntl.h>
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

FileBytes read_image_file(const std::filesystem::path& path, std::size_t limit) {
  const auto errno_text = [](int err) { return std::string(std::strerror(err)); };
  // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer;
  // anything that is not a regular file is refused right after.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw ImageError("cannot open " + describe(path) + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw ImageError("cannot read " + describe(path) + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw ImageError("cannot read " + describe(path) + ": not a regular file");
  if (st.st_size == 0) throw ImageError("cannot read " + describe(path) + ": the file is empty");

  FileBytes file;
  file.file_size = static_cast<std::size_t>(st.st_size);
  file.size = std::min(file.file_size, limit);
  file.data = std::make_unique_for_overwrite<std::uint8_t[]>(file.size);
  std::size_t done = 0;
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

}  // namespace varnello::image::detail
