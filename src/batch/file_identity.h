// What tells whether a file changed: its content hash, and the stat fields
// that let an unchanged file skip hashing (a rewrite always moves ctime).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct stat;

namespace varnello::batch {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// nullopt when the file cannot be stat'ed.
std::optional<FileStamp> stamp_file(const std::filesystem::path& path);

// The stamp in a stat's result.
FileStamp stamp_of(const struct stat& st);

// XXH3 128-bit of the content, as 32 hex digits. Throws std::runtime_error
// when the file cannot be read.
std::string hash_file(const std::filesystem::path& path);

}  // namespace varnello::batch
