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
  // A normal's two components are renormalised in every mip level.
  std::optional<int> normal_x, normal_y;
  for (std::size_t c = 0; c < 4; ++c) {
    const auto& slot = preset.channels[c];
    if (slot && slot->part == engine::Part::NormalX) normal_x = static_cast<int>(c);
    if (slot && slot->part == engine::Part::NormalY) normal_y = static_cast<int>(c);
  }
  if (normal_x && normal_y) job.gpu.normal_xy = std::array<int, 2>{*normal_x, *normal_y};
  job.size = options.size;
  job.range = options.range;
  job.max_size = options.max_size;
  const auto file_for = [&](engine::Role role) -> const fs::path* {
    auto it = files.find(role);
    return it == files.end() ? nullptr : &it->second;
  };
  // A role's channel in a packed map, when the files are packed maps.
  const auto packed_channel = [&](engine::Role role) -> std::optional<int> {
    if (!options.packed) return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& held = options.packed->channels[k];
      if (held && held->role == role && held->part == engine::Part::Value) return static_cast<int>(k);
    }
    return std::nullopt;
  };
  for (std::size_t c = 0; c < 4; ++c) {
    const std::optional<engine::Slot>& slot = preset.channels[c];
    if (!slot && c == 3) continue;
    SourceSpec s;
    s.kind = Kind::Constant;  // a channel the engine does not read is 0
    if (slot) {
      const engine::Role role = slot->role;
      const std::optional<engine::Role> twin = engine::derived_from(role);
      if (const fs::path* f = file_for(role)) {
        s.file = *f;
        s.kind = Kind::File;
        if (slot->part != engine::Part::Value) {
          s.kind = Kind::Normal;
          s.channel = slot->part == engine::Part::NormalX ? 0 : 1;
          s.flip_green = options.flip_green;
        }
      } else if (const fs::path* t = twin ? file_for(*twin) : nullptr) {
        s.kind = Kind::File;
        s.file = *t;
        s.invert = true;
      }
      const std::optional<int> from = s.kind == Kind::File ? packed_channel(s.invert ? *twin : role) : std::nullopt;
      if (from) {
        s.kind = Kind::FileChannel;
        s.channel = *from;
      }
      if (s.kind == Kind::Constant) {
        const std::uint8_t v = engine::missing_value(role);
        s.value = options.depth == 16 ? engine::to_16bit(v) : v;
      }
    }
    job.channels.push_back(s);
  }
  return job;
}

}  // namespace varnello::pack
