// --gpu, --mips and --zstd, as varnello-pack and its batch take them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/option_reader.h"
#include "gpu/gpu_format.h"

namespace varnello::cli {

// The rows of the three options, for an option table.
std::vector<OptionRow> gpu_option_rows();

// Reads them from `words` into `settings` for an output `path` of a map
// filling `used_channels`: the reason for a usage error, or nullopt. They
// need a .dds or .ktx2 output (`output_word` names it in the message).
std::optional<std::string> read_gpu_options(const ReadWords& words, const std::string& path, int used_channels,
                                            const std::string& output_word, gpu::GpuSettings& settings);

}  // namespace varnello::cli
