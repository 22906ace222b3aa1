// The hidden temporary files a save writes beside its target, told apart
// from those of a process that was killed before it could remove them
// (SIGKILL, the out-of-memory killer): a live writer holds a lock on its
// file from creation to rename, and a dead process holds none. Age tells
// nothing: a large save of a slow disk is as old as an abandoned one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "image/temporary_files.h"

namespace varnello::image {

// The name of the file a temporary file's name says it replaces
// (".rock_ORM.png.a1B2c3D4.tmp": "rock_ORM.png", cut when it was long),
// or none when it is no such name.
std::optional<std::string_view> temporary_target(std::string_view name);

// The temporary file of an image's save.
bool is_temporary_name(std::string_view name);

// Removes a temporary file, recognised by its name, when no process holds
// its lock. True when it was removed.
bool remove_if_unlocked(const std::filesystem::path& path);

// Creates a new temporary file beside `target` that no one else has open,
// registered for removal by a terminating signal before it exists, and
// takes its writer's lock; the lock lasts while the descriptor is open, so
// the descriptor is closed only after the rename. -1 with errno when none
// can be made.
int create_locked_temporary(const std::filesystem::path& target, std::filesystem::path& temp,
                            std::unique_ptr<detail::TemporaryRegistration>& registration);

}  // namespace varnello::image
