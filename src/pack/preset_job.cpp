/*
 * Turns an engine's preset and a file per role into a pack job. Each channel becomes a file's
 * value, a normal's component or a constant; a role without a file may be made from its twin's
 * file, inverted. When the files are themselves packed maps, value_channel finds where the role
 * lies in them.
 */
#include "pack/preset_job.h"

#include "engine/wide_image.h"

namespace varnello::pack {

namespace fs = std::filesystem;
using Kind = SourceSpec::Kind;

std::optional<int> value_channel(const engine::Preset& preset, engine::Role role) {
  for (std::size_t k = 0; k < 4; ++k) {
    const engine::Slot* held = preset.slot(k);
    // An inverted slot is passed over, since its channel holds 255 - v rather than the role's
    // value.
    if (held && held->role == role && held->part == engine::Part::Value && !held->invert) return static_cast<int>(k);
  }
  return std::nullopt;
}

PackJob preset_job(const engine::Preset& preset, const std::map<engine::Role, fs::path>& files,
                   const PackOptions& options) {
  if (options.depth != 8 && options.depth != 16) throw std::invalid_argument("the depth is 8 or 16 bits");
  PackJob job;
  job.depth = options.depth;
  job.gpu = options.gpu;
  // A normal's two components are renormalised in every mip level.
  std::optional<int> normal_x, normal_y;
  for (std::size_t c = 0; c < 4; ++c) {
    const engine::Slot* slot = preset.slot(c);
    if (slot && slot->part == engine::Part::NormalX) normal_x = static_cast<int>(c);
    if (slot && slot->part == engine::Part::NormalY) normal_y = static_cast<int>(c);
  }
  // With only one component found, normal_xy stays as the options gave it.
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
    return options.packed ? value_channel(*options.packed, role) : std::nullopt;
  };
  const auto value_of = [&](std::uint8_t v) -> std::uint16_t { return options.depth == 16 ? engine::to_16bit(v) : v; };
  for (std::size_t c = 0; c < 4; ++c) {
    const std::optional<engine::PresetChannel>& channel = preset.channels[c];
    // Only the fourth channel may be left out, giving a three-channel job; an unused earlier one
    // stays as constant 0 so later channels keep their places.
    if (!channel && c == 3) continue;
    SourceSpec s;
    s.kind = Kind::Constant;  // a channel the engine does not read is 0
    const engine::Slot* slot = preset.slot(c);
    if (channel && !slot) s.value = value_of(std::get<std::uint8_t>(*channel));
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
      // Here invert still means only that the twin's file was taken, so this must come before the
      // slot's own inversion below. Normals never take this path.
      const std::optional<int> from = s.kind == Kind::File ? packed_channel(s.invert ? *twin : role) : std::nullopt;
      if (from) {
        s.kind = Kind::FileChannel;
        s.channel = *from;
      }
      const std::uint8_t missing = preset.missing_value(role);
      // Inverted in 8 bits before widening: a missing value of 255 in an inverted slot becomes 0
      // at either depth.
      if (s.kind == Kind::Constant) s.value = value_of(slot->invert ? static_cast<std::uint8_t>(255 - missing) : missing);
      // Toggled, not set: a twin's file in an inverted slot is inverted twice, so it is read as it
      // stands.
      if (s.kind != Kind::Constant && slot->invert) s.invert = !s.invert;
    }
    job.channels.push_back(s);
  }
  return job;
}

}  // namespace varnello::pack
