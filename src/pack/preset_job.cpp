#include "pack/preset_job.h"

#include "engine/wide_image.h"

namespace varnello::pack {

namespace fs = std::filesystem;
using Kind = SourceSpec::Kind;

PackJob preset_job(const engine::Preset& preset, const std::map<engine::Role, fs::path>& files,
                   const PackOptions& options) {
  if (options.depth != 8 && options.depth != 16) throw std::invalid_argument("the depth is 8 or 16 bits");
  PackJob job;
  job.depth = options.depth;
  job.gpu = options.gpu;
  job.size = options.size;
  const auto file_for = [&](engine::Role role) -> const fs::path* {
    auto it = files.find(role);
    return it == files.end() ? nullptr : &it->second;
  };
  for (std::size_t c = 0; c < 4; ++c) {
    if (!preset.channels[c]) continue;
    const engine::Role role = *preset.channels[c];
    const std::optional<engine::Role> twin = engine::derived_from(role);
    SourceSpec s;
    if (const fs::path* f = file_for(role)) {
      s.kind = Kind::File;
      s.file = *f;
    } else if (const fs::path* t = twin ? file_for(*twin) : nullptr) {
      s.kind = Kind::File;
      s.file = *t;
      s.invert = true;
    } else {
      s.kind = Kind::Constant;
      const std::uint8_t v = engine::missing_value(role);
      s.value = options.depth == 16 ? engine::to_16bit(v) : v;
    }
    job.channels.push_back(s);
  }
  return job;
}

}  // namespace varnello::pack
