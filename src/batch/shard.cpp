/*
 * Assigns sets to shards by hashing their keys, and parses the "K/N" text that selects a shard.
 */
#include "batch/shard.h"

#include <charconv>

namespace varnello::batch {

std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    // Going through unsigned char keeps the hash equal where char is signed and where it is not.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

bool Shard::takes(std::string_view set_key) const { return stable_hash(set_key) % count == index - 1; }

std::optional<Shard> parse_shard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    std::uint64_t v = 0;
    if (s.empty() || s.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing characters are refused, so "1/2/3" fails on its second part, "2/3".
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  };
  const auto k = number(text.substr(0, slash));
  const auto n = number(text.substr(slash + 1));
  // 1 <= K <= N also rules out N = 0, by which takes would divide.
  if (!k || !n || *k < 1 || *k > *n) return std::nullopt;
  return Shard{*k, *n};
}

}  // namespace varnello::batch
