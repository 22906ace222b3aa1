/*
 * Carries out a pack job: it decodes the source files, merges their channels and writes one image.
 * parse_source and preset_job produce the channel sources, run_job does the work, and job_memory
 * estimates its memory beforehand. files_of fixes the order of the distinct files, and the
 * positions in that list link channels, decoded inputs and sizes throughout. run_job reports bad
 * input and failed output as PackError, whose stage tells which side failed.
 */
#include "tools/pack_run.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <system_error>

#include "engine/packer.h"
#include "engine/parallel.h"
#include "engine/recipe.h"
#include "image/endings.h"
#include "image/formats.h"
#include "gpu/gpu_file.h"
#include "image/wide.h"
#include "tools/load_sources.h"
#include "tools/pack_args.h"

namespace varnello::tools {

namespace fs = std::filesystem;
using Kind = SourceSpec::Kind;

namespace {

// The position is the channel index, r = 0 to a = 3: parse_source turns a letter into an index and
// run_job turns it back for its message.
constexpr std::string_view CHANNEL_LETTERS = "rgba";

bool is_file(const SourceSpec& s) { return s.kind == Kind::File || s.kind == Kind::FileChannel; }

bool readable_ending(const fs::path& file) {
  const std::string name = file.string();
  return image::has_pack_input_ending(name);
}

std::string describe(const fs::path& path) {
  std::string text(1, '\'');
  text += path.string();
  text += '\'';
  return text;
}

// The distinct files of a job, in channel order.
std::vector<fs::path> files_of(const PackJob& job) {
  // Paths are compared as written, so a.png and ./a.png count as two files and are decoded twice.
  std::vector<fs::path> files;
  for (const SourceSpec& s : job.channels) {
    if (is_file(s) && std::find(files.begin(), files.end(), s.file) == files.end()) files.push_back(s.file);
  }
  return files;
}

// Files of which every use is their whole gray value: read straight to gray.
bool only_gray(const PackJob& job, const fs::path& file) {
  // One FileChannel use is enough to need the full image, even if another channel takes the same
  // file as gray.
  return std::none_of(job.channels.begin(), job.channels.end(),
                      [&](const SourceSpec& s) { return s.kind == Kind::FileChannel && s.file == file; });
}

// files must be files_of for the same job, since each input index is a position in it: with red
// and blue from a.png and green from b.png, the indices are 0, 1, 0.
engine::Recipe recipe_of(const PackJob& job, const std::vector<fs::path>& files) {
  engine::Recipe recipe;
  recipe.depth = job.depth;
  recipe.resolution = job.resolution;
  for (const SourceSpec& s : job.channels) {
    engine::ChannelSource c;
    c.invert = s.invert;
    switch (s.kind) {
      case Kind::Empty:
        c.kind = engine::ChannelSource::Kind::Empty;
        c.white = s.white;
        break;
      case Kind::Constant:
        c.kind = engine::ChannelSource::Kind::Constant;
        c.value = s.value;
        break;
      case Kind::File:
      case Kind::FileChannel:
        c.kind = s.kind == Kind::File ? engine::ChannelSource::Kind::Gray : engine::ChannelSource::Kind::Channel;
        c.input = static_cast<std::size_t>(std::find(files.begin(), files.end(), s.file) - files.begin());
        c.channel = s.channel;
        break;
    }
    recipe.channels.push_back(c);
  }
  return recipe;
}

// Throws std::invalid_argument, which run_job turns into a PackError of the input stage.
void check_job(const PackJob& job) {
  if (job.channels.size() != 3 && job.channels.size() != 4) throw std::invalid_argument("a map has 3 or 4 channels");
  if (job.depth != 8 && job.depth != 16) throw std::invalid_argument("the depth is 8 or 16 bits");
  engine::parse_resolution(job.resolution);  // throws for a malformed option
}

}  // namespace

// Counts up to the last channel that is more than a plain black empty slot, so gaps before it
// count too: a file in red, an empty green and a constant in blue give 3, the file alone gives 1,
// and a job of black empty slots gives 0.
int used_channels(const PackJob& job) {
  int used = 0;
  for (std::size_t c = 0; c < job.channels.size(); ++c) {
    const SourceSpec& s = job.channels[c];
    if (s.kind != Kind::Empty || s.white || s.invert) used = static_cast<int>(c) + 1;
  }
  return used;
}

// Reads three forms: =128 is a constant, mask.png:g is one channel of a file, and anything else is
// a file taken as gray. Only a bad constant throws; whether a file can be read shows later.
SourceSpec parse_source(const std::string& text, int depth) {
  SourceSpec s;
  if (text.starts_with("=")) {
    const std::string_view digits = std::string_view(text).substr(1);
    const unsigned max = depth == 16 ? 65535 : 255;
    unsigned value = 0;
    // from_chars stops at the first character that is no digit and still succeeds, so 12ab would
    // pass as 12 without this check. It does catch numbers too large for unsigned, and the
    // comparison with max does the rest: =300 is refused at 8 bits and accepted at 16.
    const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!whole || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{} ||
        value > max) {
      throw std::invalid_argument("the constant " + text + " is not a whole number from 0 to " + std::to_string(max) +
                                  (depth == 16 ? "" : " (0 to 65535 with --depth 16)"));
    }
    s.kind = Kind::Constant;
    s.value = static_cast<std::uint16_t>(value);
    return s;
  }
  std::error_code ec;
  // A file whose real name ends in something like :g wins over the channel form.
  const bool exists = fs::exists(text, ec);
  const std::size_t n = text.size();
  // Three characters are the least that leave a file name before the colon and letter: a:r is
  // channel 0 of file a. With another letter, as in mask.png:x, the whole text stays a file name.
  if (!exists && n >= 3 && text[n - 2] == ':' && CHANNEL_LETTERS.find(text[n - 1]) != std::string_view::npos) {
    s.kind = Kind::FileChannel;
    s.file = text.substr(0, n - 2);
    s.channel = static_cast<int>(CHANNEL_LETTERS.find(text[n - 1]));
    return s;
  }
  s.kind = Kind::File;
  s.file = text;
  return s;
}

PackJob preset_job(const engine::Preset& preset, const std::map<engine::Role, fs::path>& files,
                   const PackOptions& options) {
  if (options.depth != 8 && options.depth != 16) throw std::invalid_argument("the depth is 8 or 16 bits");
  const auto resolution = resolution_for_size(options.size);
  if (!resolution) throw std::invalid_argument("unknown size " + options.size);
  PackJob job;
  job.depth = options.depth;
  job.resolution = *resolution;
  job.gpu = options.gpu;
  const auto file_for = [&](engine::Role role) -> const fs::path* {
    auto it = files.find(role);
    return it == files.end() ? nullptr : &it->second;
  };
  for (std::size_t c = 0; c < 4; ++c) {
    // A channel without a role adds nothing to the job, so a preset that fills only its first
    // three channels makes a three-channel map.
    if (!preset.channels[c]) continue;
    const engine::Role role = *preset.channels[c];
    SourceSpec s;
    // For a role other than these two, twin comes out as Smoothness and means nothing; has_twin
    // keeps such a role from borrowing the smoothness file.
    const engine::Role twin = role == engine::Role::Smoothness ? engine::Role::Roughness : engine::Role::Smoothness;
    const bool has_twin = role == engine::Role::Smoothness || role == engine::Role::Roughness;
    // A file for the role itself comes first. Smoothness and roughness are opposites, so the
    // twin's file serves inverted; a constant is the last resort.
    if (const fs::path* f = file_for(role)) {
      s.kind = Kind::File;
      s.file = *f;
    } else if (const fs::path* t = has_twin ? file_for(twin) : nullptr) {
      s.kind = Kind::File;
      s.file = *t;
      s.invert = true;
    } else {
      s.kind = Kind::Constant;
      // missing_value is on the 8-bit scale. Stored unchanged in a 16-bit job, even 255 would be
      // under half a percent of full scale.
      const std::uint8_t v = engine::missing_value(role);
      s.value = options.depth == 16 ? engine::to_16bit(v) : v;
    }
    job.channels.push_back(s);
  }
  return job;
}

// The job, the input endings and the output name are checked before the first file is decoded, so
// a mistake there costs no decoding time.
void run_job(const PackJob& job, const fs::path& out, Decoding decoding) {
  try {
    check_job(job);
  } catch (const std::invalid_argument& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  const std::vector<fs::path> files = files_of(job);
  for (const fs::path& f : files) {
    if (!readable_ending(f)) throw PackError(PackError::Stage::FileType, describe(f) + ": this file type is not supported");
  }
  gpu::GpuSettings gpu = job.gpu;
  // Set on the local copy before gpu_mismatch and save_packed see it, replacing whatever count the
  // job's settings carried.
  gpu.used_channels = used_channels(job);
  try {
    if (const auto container = gpu::container_for_path(out.string())) {
      if (auto why = gpu::gpu_mismatch(gpu, *container)) throw image::ImageError(*why);
    } else {
      // Called only for its exception on an unsupported ending; the result is dropped.
      image::format_for_path(out);
    }
  } catch (const image::ImageError& e) {
    throw PackError(PackError::Stage::Output, e.what());
  }

  const auto load = [&job](const fs::path& f) {
    return only_gray(job, f) ? image::load_gray_input(f) : image::load_input(f);
  };
  std::vector<engine::Input> inputs;
  try {
    if (decoding == Decoding::InEngineLoop) {
      // One slot per file lets the parallel items write without a lock and keeps the order of
      // files, which the recipe's indices need. Exceptions are held per item and raised after the
      // loop, before the slots are dereferenced, because a failed load leaves its slot empty.
      std::vector<std::optional<engine::Input>> decoded(files.size());
      std::vector<std::exception_ptr> errors(files.size());
      engine::parallel_each(static_cast<std::ptrdiff_t>(files.size()), 0, [&](std::ptrdiff_t item) {
        const auto i = static_cast<std::size_t>(item);
        try {
          decoded[i] = load(files[i]);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
      rethrow_first(errors);
      for (auto& d : decoded) inputs.push_back(std::move(*d));
    } else {
      inputs = load_sources(files, true, load);
    }
  } catch (const std::exception& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  // Which channels a file has is known only once it is decoded, so this check cannot join the
  // earlier ones.
  for (const SourceSpec& s : job.channels) {
    if (s.kind != Kind::FileChannel) continue;
    const auto at = static_cast<std::size_t>(std::find(files.begin(), files.end(), s.file) - files.begin());
    if (!engine::has_channel(inputs[at], s.channel)) {
      throw PackError(PackError::Stage::Input, describe(s.file) + " has no " + std::string(1, CHANNEL_LETTERS[s.channel]) +
                                                   " channel");
    }
  }

  std::optional<engine::PackedRows> packed;
  try {
    // Holds pointers into inputs, so inputs must be complete before this is filled and must not
    // grow afterwards.
    std::vector<const engine::Input*> view;
    for (const auto& in : inputs) view.push_back(&in);
    // Only std::invalid_argument becomes a PackError here; other exceptions, such as running out
    // of memory, leave run_job as they are.
    packed = engine::run_recipe_rows(recipe_of(job, files), view);
  } catch (const std::invalid_argument& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  try {
    // These rows still read from inputs while being saved, so inputs may be cleared only in the
    // other branch.
    if (const auto* rows = std::get_if<engine::MergedRows>(&*packed)) {
      // The 8-bit map is merged from the sources as it is written.
      image::save_packed(*rows, out, gpu);
    } else {
      // A 16-bit map is made whole: the sources are not needed for writing it.
      inputs.clear();
      image::save_packed(std::get<engine::WideImage>(*packed), out, gpu);
    }
  } catch (const std::exception& e) {
    throw PackError(PackError::Stage::Output, e.what());
  }
}

void pack_preset(const engine::Preset& preset, const std::map<engine::Role, fs::path>& files,
                 const PackOptions& options, const fs::path& out) {
  PackJob job;
  try {
    // Gives preset mistakes the same PackError as those run_job finds.
    job = preset_job(preset, files, options);
  } catch (const std::invalid_argument& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  run_job(job, out);
}

// Adds the parts up as if they were held at once. The depth is taken as 8 or 16 without a check.
std::uint64_t job_memory(const PackJob& job, const fs::path& out) {
  const std::vector<fs::path> files = files_of(job);
  std::vector<image::InputInfo> infos;
  std::uint64_t total = 0;
  std::vector<Size> sizes;
  for (const fs::path& f : files) {
    try {
      const image::InputInfo info = image::probe_input(f);
      infos.push_back(info);
      sizes.push_back(info.size);
      // Widened before multiplying, since 65536x65536 already exceeds 32 bits. A 4096x4096 image
      // with three 8-bit channels adds 50331648 bytes.
      total += static_cast<std::uint64_t>(info.size.width) * static_cast<std::uint64_t>(info.size.height) *
               static_cast<std::uint64_t>(info.channels * info.bytes_per_sample);
      // The file's bytes, held while it is decoded.
      std::error_code ec;
      const std::uintmax_t bytes = fs::file_size(f, ec);
      // A size that cannot be read adds nothing instead of failing the estimate.
      if (!ec) total += bytes;
    } catch (const std::exception& e) {
      throw PackError(PackError::Stage::Input, e.what());
    }
  }
  Size target;
  try {
    // sizes follows the order of files, matching the recipe's input indices.
    target = engine::recipe_size(recipe_of(job, files), sizes);
  } catch (const std::exception& e) {
    throw PackError(PackError::Stage::Input, e.what());
  }
  const auto area = [](Size s) { return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height); };
  const std::uint64_t plane = area(target) * static_cast<std::uint64_t>(job.depth / 8);
  const std::uint64_t channels = job.channels.size();
  // For three channels at 4096x4096, plane is 33554432 bytes and the sum beyond the sources is 4 +
  // 6 = 10 planes, or 335544320 bytes.
  if (job.depth != 8) {
    // A plane per channel and one more while a source is converted or
    // resized; the map itself and its encoded file.
    return total + plane * (channels + 1) + 2 * plane * channels;
  }
  // 8 bits: the map's rows are merged from the sources as they are written.
  // A plane is made for a source that is not read in place (another model,
  // 16 bits), a resized one as its rows are asked for; an empty slot is a
  // 4096x4096 plane when it cannot stay uniform.
  std::uint64_t planes = 0;
  for (const SourceSpec& s : job.channels) {
    if (is_file(s)) {
      const auto at = static_cast<std::size_t>(std::find(files.begin(), files.end(), s.file) - files.begin());
      const image::InputInfo& info = infos[at];
      // Counted per channel, so a file used twice adds its planes twice. An RGB source of
      // 2048x2048 for a 4096x4096 map adds 4194304 here, then 16777216 + 8388608 for resizing; an
      // 8-bit gray source of the map's size adds nothing.
      if (info.channels != 1 || info.bytes_per_sample != 1) planes += area(info.size);
      if (info.size != target) planes += area(target) + static_cast<std::uint64_t>(target.width) * info.size.height;
    } else if (s.kind == Kind::Empty && target != engine::BLANK_SIZE) {
      planes += area(engine::BLANK_SIZE) + area(target);
    }
  }
  // The encoded file (no larger than its samples), the map's rows in work,
  // and the map in full where the format is not written row by row.
  std::uint64_t output = plane * channels + plane;
  if (image::is_gpu_output(out)) {
    // The map is made whole, then its levels and file.
    gpu::GpuSettings gpu = job.gpu;
    gpu.used_channels = used_channels(job);
    return total + planes + area(target) * channels + gpu::gpu_file_memory(target, static_cast<int>(channels), gpu);
  }
  try {
    // A codec without encode_to needs the whole map in memory: with three channels, output grows
    // from 4 planes to 7.
    if (!image::row_of(image::format_for_path(out)).codec->encode_to) output += plane * channels;
  } catch (const image::ImageError& e) {
    throw PackError(PackError::Stage::Output, e.what());
  }
  return total + planes + output;
}

}  // namespace varnello::tools
