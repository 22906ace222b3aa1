#include "batch/preset_pack.h"

#include <array>
#include <optional>
#include <stdexcept>

#include "engine/packer.h"
#include "image/codec.h"

namespace varnello::batch {

namespace {

// The layouts the three-channel engine packs exactly: each missing role is
// either black or white, which its B/W switches give.
struct ChannelLayout {
  std::array<Role, 3> rgb;
  std::array<int, 3> missing_white;
};

std::optional<ChannelLayout> layout_of(std::string_view name) {
  if (name == "orm") return ChannelLayout{{Role::AO, Role::Roughness, Role::Metallic}, {1, 1, 0}};
  if (name == "mra") return ChannelLayout{{Role::Metallic, Role::Roughness, Role::AO}, {0, 1, 1}};
  return std::nullopt;
}

std::string option_for_size(const std::string& size) {
  const auto options = engine::build_resolutions();
  if (size == "default") return options.front();
  for (const std::string& option : options) {
    if (const auto s = engine::parse_resolution(option)) {
      if (std::to_string(s->width) + "x" + std::to_string(s->height) == size) return option;
    }
  }
  throw std::runtime_error("unknown size " + size);
}

}  // namespace

const std::vector<PresetLayout>& batch_presets() {
  static const std::vector<PresetLayout> presets = {
      {"orm", "ORM", {Role::AO, Role::Roughness, Role::Metallic}},
      {"mra", "MRA", {Role::Metallic, Role::Roughness, Role::AO}},
  };
  return presets;
}

const PresetLayout* find_batch_preset(std::string_view name) {
  for (const PresetLayout& p : batch_presets()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

bool packs_16_bit() { return false; }

std::string missing_role_value(const PresetLayout& preset, Role role) {
  const auto layout = layout_of(preset.name);
  for (std::size_t c = 0; layout && c < 3; ++c) {
    if (layout->rgb[c] == role) return layout->missing_white[c] ? "255" : "0";
  }
  return "0";
}

void pack_set(const PresetLayout& preset, const std::map<Role, std::filesystem::path>& files,
              const PackSettings& settings, const std::filesystem::path& out) {
  const auto layout = layout_of(preset.name);
  if (!layout) throw std::runtime_error("preset " + std::string(preset.name) + " cannot be packed");
  if (settings.depth != 8) throw std::runtime_error("only 8-bit output can be packed");
  std::array<std::optional<Raster>, 3> images;
  std::array<const Raster*, 3> channels{};
  for (std::size_t c = 0; c < 3; ++c) {
    if (const auto it = files.find(layout->rgb[c]); it != files.end()) {
      images[c] = image::load_image(it->second);
      channels[c] = &*images[c];
    }
  }
  const Raster packed = engine::pack_channels(channels, layout->missing_white, option_for_size(settings.size));
  channels = {};
  for (auto& source : images) source.reset();
  image::save_image(packed, out);
}

}  // namespace varnello::batch
