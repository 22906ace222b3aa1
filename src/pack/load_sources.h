// Decoding a pack's sources: the slow part of a pack, and the files are
// independent of each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

namespace varnello::pack {

// Rethrows the first of the failures in the sources' order, if any, so what
// is reported does not depend on which decode finished first.
inline void rethrow_first(const std::vector<std::exception_ptr>& errors) {
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// Decodes every file with `load`. Where the decodes may run side by side,
// each file of 256 KiB or more but the first gets a thread of its own; the
// first and any small file are decoded here when waited for, since a thread
// costs more than decoding a small texture. Every decode is waited for
// before a failure is rethrown (rethrow_first).
template <class Load>
auto load_sources(const std::vector<std::filesystem::path>& files, bool side_by_side, Load load)
    -> std::vector<decltype(load(files.front()))> {
  using Decoded = decltype(load(files.front()));
  std::vector<std::future<Decoded>> pending;
  for (const std::filesystem::path& f : files) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(f, error);
    const bool own_thread = side_by_side && !pending.empty() && !error && bytes >= (std::uintmax_t{256} << 10);
    pending.push_back(std::async(own_thread ? std::launch::async : std::launch::deferred, [&load, f] { return load(f); }));
  }
  std::vector<std::optional<Decoded>> decoded(files.size());
  std::vector<std::exception_ptr> errors(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      decoded[i] = pending[i].get();
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  rethrow_first(errors);
  std::vector<Decoded> out;
  out.reserve(files.size());
  for (auto& d : decoded) out.push_back(std::move(*d));
  return out;
}

}  // namespace varnello::pack
