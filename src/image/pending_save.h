// A save whose last, disk-bound steps wait for another thread: a thread
// with more to compute than to wait for hands them on and goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "image/fd.h"
#include "image/temporary_files.h"

namespace varnello::image {

namespace detail {

struct PendingSaveParts {
  Fd fd;
  std::filesystem::path shown, target, temp;
  std::unique_ptr<TemporaryRegistration> registration;
};

}  // namespace detail

// The new content is in full in a registered temporary file beside the
// target, with the target's permissions; the target is still as it was.
class PendingSave {
 public:
  explicit PendingSave(std::unique_ptr<detail::PendingSaveParts> parts) : parts_(std::move(parts)) {}
  PendingSave(PendingSave&&) noexcept = default;
  PendingSave& operator=(PendingSave&&) = delete;
  // Unfinished: the temporary file is removed, the target keeps its old content.
  ~PendingSave();

  // The file holding the new content until finish().
  const std::filesystem::path& written() const { return parts_->temp; }

  // Syncs the content, renames it over the target and syncs the folder
  // (with FolderSync::Caller, the caller syncs it: one sync can make many
  // renames in a folder durable). Throws ImageError "cannot save 'path':
  // reason", the target unchanged.
  enum class FolderSync { Now, Caller };
  void finish(FolderSync folder = FolderSync::Now);

  // The file the content goes to.
  const std::filesystem::path& target() const { return parts_->target; }

 private:
  void drop();
  [[noreturn]] void give_up(int err);

  std::unique_ptr<detail::PendingSaveParts> parts_;  // null once finished or moved from
};

// Makes the names in a folder (empty: the current one) durable, by an fsync
// of the folder; failures are ignored, as the files' data is synced already.
void sync_folder(const std::filesystem::path& dir);

// While one lives on a thread, the saves made on that thread stop before
// their last steps and are kept here for take(). A save that rewrites a
// file in place (no temporary file possible) is finished at once.
class SavesFinishedLater {
 public:
  SavesFinishedLater();
  ~SavesFinishedLater();  // what is not taken is dropped, unfinished
  SavesFinishedLater(const SavesFinishedLater&) = delete;
  SavesFinishedLater& operator=(const SavesFinishedLater&) = delete;

  std::vector<PendingSave> take();

  // The one alive on this thread, or null.
  static SavesFinishedLater* on_this_thread();
  void keep(PendingSave&& save);

 private:
  SavesFinishedLater* outer_;
  std::vector<PendingSave> kept_;
};

}  // namespace varnello::image
