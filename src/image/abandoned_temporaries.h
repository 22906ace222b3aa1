// The hidden temporary files a save writes beside its target, told apart
// from those of a process that was killed before it could remove them
// (SIGKILL, the out-of-memory killer): a live writer holds a lock on its
// file from creation to rename, and a dead process holds none. Age tells
// nothing: a large save of a slow disk is as old as an abandoned one.
#pragma once

#include <filesystem>
#include <string_view>

namespace varnello::image {

// ".rock_ORM.png.a1B2c3D4.tmp": the name a save gives its temporary file.
bool is_temporary_name(std::string_view name);

// Removes the file when it is such a temporary file and no process holds
// its lock. True when it was removed.
bool remove_if_abandoned(const std::filesystem::path& path);

// Takes the writer's lock on a temporary file just created; false when the
// file was removed meanwhile as abandoned (the caller makes another).
bool hold_temporary_lock(int fd);

}  // namespace varnello::image
