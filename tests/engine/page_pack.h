// The page's packing of test images: the slots' images as inputs of the
// page's job, its size from a menu option's text.
#pragma once

#include <array>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packer.h"
#include "engine/recipe.h"
#include "pack/page_job.h"
#include "pack/runner.h"

namespace varnello::engine {

// Holds copies of the images, which an 8-bit map's rows are merged from.
class PagePack {
 public:
  PagePack(const std::array<const Raster*, 3>& channels, const std::array<int, 3>& switches, std::string_view option) {
    std::array<std::optional<std::filesystem::path>, 3> names;
    std::array<bool, 3> white{};
    std::vector<const Input*> view;
    for (std::size_t i = 0; i < 3; ++i) {
      white[i] = switches[i] == 1;
      if (!channels[i]) continue;
      names[i] = std::string(CHANNELS[i]);
      view.push_back(&inputs_.emplace_back(channels[i]->clone()));
    }
    map_ = std::get<MergedRows>(pack::make_map(pack::slots_job(names, white, parse_resolution(option)), view));
  }
  const MergedRows& rows() const { return *map_; }
  Raster whole() const { return all_rows(*map_); }

 private:
  std::list<Input> inputs_;  // stable addresses
  std::optional<MergedRows> map_;
};

inline Raster pack_channels(const std::array<const Raster*, 3>& channels, const std::array<int, 3>& switches,
                            std::string_view option) {
  return PagePack(channels, switches, option).whole();
}

}  // namespace varnello::engine
