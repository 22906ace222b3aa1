#include "image/pending_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "image/codec.h"

namespace varnello::image {

namespace fs = std::filesystem;

namespace {

thread_local SavesFinishedLater* current = nullptr;

}  // namespace

void sync_folder(const fs::path& folder) {
  const fs::path dir = folder.empty() ? "." : folder;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

PendingSave::~PendingSave() { drop(); }

void PendingSave::drop() {
  if (!parts_) return;
  if (parts_->fd.get() >= 0) parts_->fd.close();
  ::unlink(parts_->temp.c_str());
  parts_.reset();
}

// The path is copied before drop() frees it; errno arrives by value, so the cleanup cannot change
// the reason reported.
void PendingSave::give_up(int err) {
  const std::string shown = parts_->shown.string();
  drop();
  throw ImageError("cannot save '" + shown + "': " + std::strerror(err));
}

void PendingSave::finish(FolderSync folder) {
  detail::PendingSaveParts& p = *parts_;
  if (::fsync(p.fd.get()) != 0) give_up(errno);
  {
    // Closed only once renamed: the open file holds the lock that tells
    // another run this temporary file is alive (abandoned_temporaries.h).
    const detail::TerminatingSignalsHeld held;
    if (::rename(p.temp.c_str(), p.target.c_str()) != 0) give_up(errno);
    p.registration.reset();
  }
  // The content is on disk and in place: a failing close changes nothing.
  p.fd.close();
  // Makes the new name itself durable; the data already is.
  const fs::path target = p.target;
  parts_.reset();
  if (folder == FolderSync::Now) sync_folder(target.parent_path());
}

// Collectors nest, so they must end in reverse order.
SavesFinishedLater::SavesFinishedLater() : outer_(current) { current = this; }

SavesFinishedLater::~SavesFinishedLater() { current = outer_; }

std::vector<PendingSave> SavesFinishedLater::take() { return std::move(kept_); }

SavesFinishedLater* SavesFinishedLater::on_this_thread() { return current; }

void SavesFinishedLater::keep(PendingSave&& save) { kept_.push_back(std::move(save)); }

}  // namespace varnello::image
