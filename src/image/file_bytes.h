// An image file's bytes read into memory, whole or only its start.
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

// Reads the file whole, or only its first `limit` bytes. Read rather than
// mapped: a mapping's unmap stops every thread of the process for the TLB
// and takes the address space's lock for writing, which a batch packing on
// all cores paid for twice a file. Throws ImageError "cannot open/read
// 'path': reason" for what is not a readable, non-empty regular file.
FileBytes read_image_file(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

// Enough for a probe that reads the header alone (PNG's: its signature and
// header chunk); the other probes weigh the header against the data behind
// it, and get the whole file.
inline constexpr std::size_t PROBE_PREFIX = 4096;

}  // namespace varnello::image::detail
