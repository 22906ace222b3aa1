// Manifests by folder, each read once, from any thread; and an output's
// folder and name as the manifests key them.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "batch/manifest.h"
#include "batch/plain_path.h"
#include "batch/text_hash.h"

namespace varnello::batch {

// Keyed by the folder's text, as every file of a folder names it the same way.
class ManifestCache {
 public:
  const Manifest& get(const std::filesystem::path& dir) { return get(std::string_view(dir.native())); }
  const Manifest& get(std::string_view dir) {
    const std::string_view key = dir.empty() ? std::string_view(".") : dir;
    Loaded* loaded = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      auto it = cache_.find(key);
      if (it == cache_.end()) it = cache_.try_emplace(std::string(key)).first;
      loaded = &it->second;
    }
    // Read outside the lock: the search's threads each read their own folders'.
    std::call_once(loaded->once, [&] { loaded->manifest = load_manifest(std::filesystem::path(key)); });
    return loaded->manifest;
  }

 private:
  struct Loaded {
    std::once_flag once;
    Manifest manifest;
  };
  std::mutex mutex_;
  TextMap<Loaded> cache_;
};

// An output's folder and name as parent_path() and filename() give them,
// made as paths only where the text is not plain.
class OutputParts {
 public:
  explicit OutputParts(const std::filesystem::path& output) {
    if (split_plain_path(output.native(), folder, name)) return;
    folder_ = output.parent_path().native();
    name_ = output.filename().native();
    folder = folder_;
    name = name_;
  }
  OutputParts(const OutputParts&) = delete;
  OutputParts& operator=(const OutputParts&) = delete;

  std::string_view folder, name;

 private:
  std::string folder_, name_;
};

// The entry recording an output, or null.
inline const ManifestEntry* recorded_entry(ManifestCache& manifests, const std::filesystem::path& output) {
  const OutputParts parts(output);
  const Manifest& m = manifests.get(parts.folder);
  const auto it = m.entries.find(parts.name);
  return it == m.entries.end() ? nullptr : &it->second;
}

}  // namespace varnello::batch
