#include "pack/page_job.h"

#include <string>
#include <vector>

#include "engine/packer.h"
#include "engine/row_source.h"
#include "pack/runner.h"

namespace varnello::pack {

PackJob slots_job(const std::array<std::optional<std::filesystem::path>, 3>& files, const std::array<bool, 3>& white,
                  std::optional<Size> size) {
  PackJob job;
  job.readers = Readers::Page;
  job.size = size;
  job.channels.resize(3);
  for (std::size_t c = 0; c < 3; ++c) {
    if (files[c]) {
      job.channels[c].kind = SourceSpec::Kind::File;
      job.channels[c].file = *files[c];
    } else {
      // The kind stays Empty, so the switch counts only for a slot without a file.
      job.channels[c].white = white[c];
    }
  }
  return job;
}

Raster pack_page(const std::array<const engine::Input*, 3>& slots, const std::array<bool, 3>& white,
                 std::optional<Size> size) {
  // The slots' images are decoded already: each is named by its slot, so
  // two slots holding the same file stay two inputs.
  std::array<std::optional<std::filesystem::path>, 3> names;
  std::vector<const engine::Input*> inputs;
  for (std::size_t c = 0; c < 3; ++c) {
    if (!slots[c]) continue;
    names[c] = std::string(engine::CHANNELS[c]);
    // Filled slots only, in channel order like the names: with slots 0 and 2 filled, slot 2's
    // image is inputs[1].
    inputs.push_back(slots[c]);
  }
  const engine::PackedRows map = make_map(slots_job(names, white, size), inputs);
  return engine::all_rows(std::get<engine::MergedRows>(map));
}

}  // namespace varnello::pack
