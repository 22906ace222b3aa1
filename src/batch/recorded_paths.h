// How the manifest names an input: from the output's folder, so the record
// holds wherever the run is started from.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

namespace varnello::batch {

// The plain way: the input made absolute and normal, relative to the
// output's folder made the same.
std::string recorded_path(const std::filesystem::path& input, const std::filesystem::path& output);

// The same names, each pair of folders worked out once: a batch's sets share
// a few folders, and the full way takes two getcwd calls and a dozen path
// walks a file. Not for several threads at once.
class RecordedPaths {
 public:
  std::string of(const std::filesystem::path& input, const std::filesystem::path& output);

 private:
  std::unordered_map<std::string, std::string> folders_;  // input folder '\0' output folder
};

}  // namespace varnello::batch
