// Giving a file new content the way a user means "the file is replaced".
// Part of the image library's save, not of its interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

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
//   but the file itself may be written, it is rewritten in place.
// Throws ImageError "cannot save 'path': reason".
void replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace varnello::image::detail
