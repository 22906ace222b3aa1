// An image file's bytes read into memory, whole or only its start, or
// mapped when large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace varnello::image::detail {

struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;       // bytes read
  std::size_t file_size = 0;  // the file's length
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// Reads the file whole, or only its first `limit` bytes. Throws ImageError
// "cannot open/read 'path': reason" for what is not a readable, non-empty
// regular file.
FileBytes read_image_file(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

// A whole file's bytes for one decode: read when small, mapped when large.
// A map's unmap stops every thread of the process for the TLB and takes
// the address space's lock for writing, which for files of a few hundred
// KiB cost a batch on all cores more than the copy; for a large file the
// copy and the fresh pages it needs cost more than the one unmap.
class WholeFile {
 public:
  explicit WholeFile(const std::filesystem::path& path);
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile();
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

 private:
  FileBytes read_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Files up to this size are read by WholeFile, larger ones mapped.
inline constexpr std::size_t READ_UP_TO = std::size_t{4} << 20;

// Enough for a probe that reads the header alone (PNG's: its signature and
// header chunk); the other probes weigh the header against the data behind
// it, and get the whole file.
inline constexpr std::size_t PROBE_PREFIX = 4096;

}  // namespace varnello::image::detail
