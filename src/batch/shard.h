// A stable share of the sets, so that separate machines or array jobs split
// a project with no coordination: shard K of N takes the sets whose key
// hashes to K - 1 modulo N.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnello::batch {

struct Shard {
  std::uint64_t index = 1;  // K, from 1
  std::uint64_t count = 1;  // N

  bool takes(std::string_view set_key) const;
};

// "K/N" with 1 <= K <= N; nullopt for anything else.
std::optional<Shard> parse_shard(std::string_view text);

// FNV-1a, 64 bits: fixed by definition, the same on every machine and build.
std::uint64_t stable_hash(std::string_view text);

}  // namespace varnello::batch
