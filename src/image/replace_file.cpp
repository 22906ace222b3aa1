#include "image/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/abandoned_temporaries.h"
#include "image/fd.h"
#include "image/pending_save.h"
#include "image/temporary_files.h"

namespace varnello::image::detail {
namespace {

namespace fs = std::filesystem;

// As many links in a row as the kernel itself follows.
constexpr int MAX_LINKS = 40;

// Bytes written between two starts of writeback. Writeback started this way
// is the kernel's background kind, which the block layer throttles; a file
// smaller than a step is written by its fsync at full speed, and many files
// synced at once (a batch) keep the disk busy that way.
constexpr off_t WRITEBACK_STEP = off_t{8} << 20;

std::string errno_text(int err) { return std::strerror(err); }

[[noreturn]] void save_failed(const fs::path& path, const std::string& why) {
  throw ImageError("cannot save '" + path.string() + "': " + why);
}

// The file the path names once symbolic links are followed; a dangling
// link names the file it would create. Folders on the way stay as written.
fs::path follow_links(const fs::path& shown) {
  fs::path path = shown;
  for (int hops = 0; hops <= MAX_LINKS; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) save_failed(shown, errno_text(errno));
    if (static_cast<std::size_t>(n) == target.size()) save_failed(shown, "the link changed while being read");
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(n)));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  save_failed(shown, errno_text(ELOOP));
}

// 0, or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Without a temporary file: the old content is overwritten, so space for
// the new one is claimed first where the file system allows, and a failure
// after the first byte says the file may now be damaged.
void rewrite_in_place(const fs::path& shown, const fs::path& target, std::span<const std::uint8_t> bytes) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) save_failed(shown, errno_text(errno));
  const auto size = static_cast<off_t>(bytes.size());
  if (size > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    save_failed(shown, errno_text(errno));
  }
  const auto damaged = [&](int err) {
    save_failed(shown, errno_text(err) + " (the file was being rewritten in place and may be damaged)");
  };
  if (const int err = write_all(fd.get(), bytes)) damaged(err);
  if (::ftruncate(fd.get(), size) != 0 || ::fsync(fd.get()) != 0) damaged(errno);
  if (fd.close() != 0) damaged(errno);
}

}  // namespace

void replace_file(const fs::path& shown, std::span<const std::uint8_t> bytes) {
  replace_file(shown, [bytes](const std::function<void(std::span<const std::uint8_t>)>& put) { put(bytes); });
}

void replace_file(const fs::path& shown, const ContentWriter& write) {
  const fs::path target = follow_links(shown);
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  fs::path temp;
  std::unique_ptr<TemporaryRegistration> registration;
  Fd fd(create_locked_temporary(target, temp, registration));
  if (fd.get() < 0) {
    const int err = errno;
    if (replacing && (err == EACCES || err == EPERM)) {
      std::vector<std::uint8_t> bytes;
      write([&bytes](std::span<const std::uint8_t> part) { bytes.insert(bytes.end(), part.begin(), part.end()); });
      rewrite_in_place(shown, target, bytes);
      return;
    }
    save_failed(shown, errno_text(err));
  }

  const auto give_up = [&](int err) {
    if (fd.get() >= 0) fd.close();
    ::unlink(temp.c_str());
    registration.reset();
    save_failed(shown, errno_text(err));
  };
  // A failed write is carried out of `write` to be reported here.
  struct WriteFailed {
    int err;
  };
  // Writeback of what is written starts at once, while the rest is still
  // being made, so the fsync before the rename has little left to wait for.
  off_t written = 0, kicked = 0;
  try {
    write([&](std::span<const std::uint8_t> part) {
      if (const int err = write_all(fd.get(), part)) throw WriteFailed{err};
      written += static_cast<off_t>(part.size());
      if (written - kicked >= WRITEBACK_STEP) {
        ::sync_file_range(fd.get(), kicked, written - kicked, SYNC_FILE_RANGE_WRITE);
        kicked = written;
      }
    });
  } catch (const WriteFailed& failed) {
    give_up(failed.err);
  } catch (...) {
    fd.close();
    ::unlink(temp.c_str());
    registration.reset();
    throw;
  }
  if (replacing) {
    // Owner and group first: a change of owner clears set-id bits.
    if (::geteuid() == 0 && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      // Some file systems refuse even root; the content matters more.
    }
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) give_up(errno);
  }
  PendingSave save(std::unique_ptr<PendingSaveParts>(
      new PendingSaveParts{Fd(fd.release()), shown, target, temp, std::move(registration)}));
  if (SavesFinishedLater* later = SavesFinishedLater::on_this_thread()) {
    later->keep(std::move(save));
    return;
  }
  save.finish();
}

}  // namespace varnello::image::detail
