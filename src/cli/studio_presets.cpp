/*
 * Finds the studio file, reads it and passes on just its presets, or the reader's error text.
 */
#include "cli/studio_presets.h"

#include <filesystem>

#include "batch/studio_file.h"

namespace varnello::cli {

std::variant<StudioPresets, std::string> studio_presets(const std::optional<std::string>& config) {
  // A named file skips the search, so a wrong name goes to the reader and does not count as having
  // no file.
  const std::optional<std::filesystem::path> file =
      config ? std::optional<std::filesystem::path>(*config) : batch::find_studio_file({"."});
  if (!file) return StudioPresets{};
  auto read = batch::read_studio_file(*file);
  if (auto* why = std::get_if<std::string>(&read)) return std::move(*why);
  return std::get<batch::StudioRules>(read).presets;
}

}  // namespace varnello::cli
