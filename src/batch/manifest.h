// The record of what each output was made from, one small text file in each
// output folder, so a later run rewrites only what changed. Losing it (or a
// line of it) only ever costs a rewrite, never a stale output.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "batch/file_identity.h"

namespace varnello::batch {

inline constexpr std::string_view MANIFEST_NAME = ".varnello-pack-manifest";

struct InputRecord {
  std::string role;
  std::string path;  // as the run named it; only the stamp cache is keyed by it
  FileStamp stamp;
  std::string hash;
  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

struct ManifestEntry {
  std::string output;  // file name inside the manifest's folder
  FileStamp output_stamp;
  std::string output_hash;
  std::string options;  // program version and every option that shapes the bytes
  std::vector<InputRecord> inputs;
  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct Manifest {
  std::map<std::string, ManifestEntry, std::less<>> entries;  // by output name
  // By output name: the hashes of contents about to be renamed into place
  // and not recorded since (the run may have been killed between the two).
  std::map<std::string, std::vector<std::string>, std::less<>> pending;
};

std::string format_manifest(const Manifest& manifest);

// Lines that do not read back are dropped: their outputs get rewritten.
Manifest parse_manifest(std::string_view text);

// An empty manifest when the folder has none or it cannot be read.
Manifest load_manifest(const std::filesystem::path& dir);

// Records one output: its line is appended, in one write, under a lock of
// the folder, so each record costs the same however many the folder holds,
// and other processes (other shards) may record into the same folder. A
// later line for an output overrides earlier ones. Throws std::runtime_error
// when it cannot be written.
void record_in_manifest(const std::filesystem::path& dir, const ManifestEntry& entry);

// Notes, the same way, that an output is about to get this content; its
// record afterwards drops the note.
void record_pending(const std::filesystem::path& dir, std::string_view output, std::string_view hash);

// Rewrites the folder's manifest with one line per output, keeping every
// entry found on disk; the new file is renamed over the old one, so a reader
// never sees half of it. Throws std::runtime_error when it cannot be written.
void compact_manifest(const std::filesystem::path& dir);

// The name of a temporary file the batch's writes make in a folder: an
// output's save or a compaction of the manifest. Each is locked by its
// writer until renamed (image/abandoned_temporaries.h).
bool is_batch_temporary(std::string_view name);

}  // namespace varnello::batch
