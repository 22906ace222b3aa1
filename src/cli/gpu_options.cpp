/*
 * Turns the words read for --gpu, --mips and --zstd into settings for a GPU texture file. The
 * output path is looked at first, since without a container the options are refused; then each
 * word is checked and stored, and gpu_mismatch judges the combination last.
 */
#include "cli/gpu_options.h"

namespace varnello::cli {

std::vector<OptionRow> gpu_option_rows() { return {{"--gpu", true}, {"--mips", true}, {"--zstd"}}; }

std::optional<std::string> read_gpu_options(const ReadWords& words, const std::string& path, int used_channels,
                                            const std::string& output_word, gpu::GpuSettings& settings) {
  const std::string* format = words.value("--gpu");
  const std::string* mips = words.value("--mips");
  const bool zstd = words.has("--zstd");
  const auto container = gpu::container_for_path(path);
  if (!container) {
    // With several of them given, only the first in the order --gpu, --mips, --zstd is named.
    if (format || mips || zstd) {
      return std::string(format ? "--gpu" : mips ? "--mips" : "--zstd") + " needs a .dds or .ktx2 " + output_word;
    }
    return std::nullopt;
  }
  if (format) {
    settings.format = gpu::find_gpu_format(*format);
    if (!settings.format) return "unknown --gpu format " + *format + "; the formats are " + gpu::gpu_format_names();
  }
  if (mips && *mips != "full" && *mips != "none") return "--mips takes full or none: " + *mips;
  // Leaving --mips out means the same as full.
  settings.mips = !mips || *mips == "full";
  settings.zstd = zstd;
  settings.used_channels = used_channels;
  return gpu::gpu_mismatch(settings, *container);
}

}  // namespace varnello::cli
