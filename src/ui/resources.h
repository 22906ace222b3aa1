// The program's artwork: resource paths beside the executable, photos
// loaded from them, and folders of icons.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tk/interp.h"
#include "tk/photo.h"

namespace varnello::ui {

// A resource path ("Resources/Icons/icon_64px.png") joined onto the folder
// that holds the program itself. Nothing is checked.
std::filesystem::path get_path(const std::string& path);

// Opens an image file, makes a photo of it and closes the file.
std::unique_ptr<tk::Photo> load_photo(tk::Interp& tk, const std::filesystem::path& file);

// Icon name (file name without ".png") to photo.
class IconSet {
 public:
  // Every "*.png" of a resource folder; other names are skipped.
  static IconSet load(tk::Interp& tk, const std::string& folder);
  // The photo's name for Tk; throws when the set has no such icon.
  const std::string& operator[](const std::string& name) const;
  bool contains(const std::string& name) const { return photos_.contains(name); }
  std::size_t size() const { return photos_.size(); }

 private:
  std::map<std::string, std::unique_ptr<tk::Photo>> photos_;
};

}  // namespace varnello::ui
