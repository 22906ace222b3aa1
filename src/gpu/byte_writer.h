// Little-endian fields appended to a byte vector, for the containers' headers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace varnello::gpu {

// Appends integers low byte first to a vector the caller owns; a field not yet known can be
// written as a placeholder at size() and patched later.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  // Only the low 16 bits are kept: 0x1234 becomes 0x34, 0x12.
  void u16(std::uint32_t v) { for (int i = 0; i < 2; ++i) u8(v >> (8 * i)); }
  void u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) u8(v >> (8 * i)); }
  void u64(std::uint64_t v) { for (int i = 0; i < 8; ++i) u8(static_cast<std::uint32_t>(v >> (8 * i))); }
  // Adds no terminator or length, so "DDS " takes exactly four bytes.
  void text(std::string_view s) { for (char c : s) u8(static_cast<std::uint8_t>(c)); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  // Overwrites a u32 already written at `at`.
  void patch32(std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) out_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i)); }
  // All eight bytes must already exist, since indexing does not grow the vector.
  void patch64(std::size_t at, std::uint64_t v) { for (int i = 0; i < 8; ++i) out_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i)); }
  std::size_t size() const { return out_.size(); }

 private:
  // Must outlive the writer.
  std::vector<std::uint8_t>& out_;
};

}  // namespace varnello::gpu
