/*
 * Turns image files into Tk photos, one at a time or as a folder's set. IconSet::load resolves the
 * folder beside the executable through get_path and sends each match through load_photo; the set
 * then owns the photos, and looking up an icon gives its Tk name.
 */
#include "ui/resources.h"

#include <stdexcept>

#include "engine/convert.h"
#include "image/codec.h"
#include "platform/self_path.h"

namespace varnello::ui {

std::filesystem::path get_path(const std::string& path) { return platform::executable_dir() / path; }

std::unique_ptr<tk::Photo> load_photo(tk::Interp& tk, const std::filesystem::path& file) {
  return std::make_unique<tk::Photo>(tk, engine::to_display(image::load_image(file)));
}

IconSet IconSet::load(tk::Interp& tk, const std::string& folder) {
  IconSet set;
  for (const auto& entry : std::filesystem::directory_iterator(get_path(folder))) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view ending = ".png";
    // Strictly longer than the ending, so a file called just ".png" isn't stored under an empty
    // name.
    if (name.size() <= ending.size() || !name.ends_with(ending)) continue;
    set.photos_[name.substr(0, name.size() - ending.size())] = load_photo(tk, entry.path());
  }
  return set;
}

const std::string& IconSet::operator[](const std::string& name) const {
  const auto it = photos_.find(name);
  if (it == photos_.end()) throw std::runtime_error("missing icon \"" + name + "\" in the resources");
  return it->second->name();
}

}  // namespace varnello::ui
