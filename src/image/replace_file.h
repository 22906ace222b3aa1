// Giving a file new content the way a user means "the file is replaced".
// Part of the image library's save, not of its interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace varnello::image::detail {

// Makes `bytes` the content of the file `path` names:
// - a symbolic link is followed: the file it names gets the content, the
//   link stays a link;
// - the content goes to a hidden temporary file beside that file, renamed
//   over it once complete and on disk, so a failed write leaves the old
//   content whole; a terminating signal removes the temporary file;
// - a replaced file keeps its permission bits (and, for root, its owner
//   and group);
// - where no temporary file can be made (a folder the user may not write)
//   but the file itself may be written, it is rewritten in place;
// - under a SavesFinishedLater (pending_save.h), the sync and the rename are
//   left to the PendingSave it keeps.
// Throws ImageError "cannot save 'path': reason".
void replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The same for content that is written as it is made: `write` hands its
// parts, in order, to the function it is given. The parts go straight to
// the temporary file; what `write` throws removes that file and comes out
// of this call. Rewriting in place gathers the whole content first, so a
// failure to make it leaves the file as it was.
using ContentWriter = std::function<void(const std::function<void(std::span<const std::uint8_t>)>& put)>;
void replace_file(const std::filesystem::path& path, const ContentWriter& write);

// A save's encoding: `check`, then `stream` when it is set (its parts go to
// the file as they are made), else `whole`, written once complete. What
// they throw is told as the save's: ImageError "cannot save 'path': reason",
// running out of memory included.
void save_encoded(const std::filesystem::path& path, const std::function<void()>& check, const ContentWriter& stream,
                  const std::function<std::vector<std::uint8_t>()>& whole);

}  // namespace varnello::image::detail
