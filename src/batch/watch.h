// A batch that stays running: the folders are watched (inotify, so an idle
// watch costs no CPU), and once saves in them have settled the batch runs
// again, packing only what changed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::batch {

// Quiet time after the last change before the batch runs: an export of
// several maps, or a save written in pieces, packs once.
inline constexpr std::chrono::milliseconds SETTLE_TIME{100};

// Watches the folders and everything below them, new folders included,
// and calls `run` after each settled burst of changes to the files
// `relevant` names (written in place, renamed over, created or deleted) or
// to folders. The batch's own outputs, records and temporary files are no
// change. One of `files` made, changed or removed, wherever it lies (the
// places of the studio file), is one too. A failing run is told by `run`
// itself and the watch goes on.
// Returns once SIGINT or SIGTERM has been received (StopSignals); 1 when
// the folders cannot be watched at all.
int watch_folders(const std::vector<std::string>& roots, const std::vector<std::filesystem::path>& files,
                  const std::function<bool(std::string_view)>& relevant, const std::function<int()>& run,
                  std::ostream& out, std::ostream& err);

}  // namespace varnello::batch
