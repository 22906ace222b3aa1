// The warnings the converter page shows and varnello-pack prints, each
// title and text written once. They are shown exactly as written here.
#pragma once

#include <string_view>

namespace varnello::rules {

struct Warning {
  std::string_view title;
  std::string_view text;
};

inline constexpr std::string_view FILE_TYPE_TITLE = "File type not supported";
inline constexpr std::string_view LOADING_TITLE = "Image loading error";
inline constexpr std::string_view SAVING_TITLE = "Couldn't save your image";

// A source whose name does not end in an accepted ending.
inline constexpr Warning UNSUPPORTED_FILE_TYPE{FILE_TYPE_TITLE, "This file type is not supported"};
// A source whose colour model is not one the page takes.
inline constexpr Warning UNSUPPORTED_MODEL{LOADING_TITLE,
                                           "This image has an unsupported color format, supported formats are:\n"
                                           "1-Bit, Grayscale, Palletized, CMYK, RGB"};
// An export name without an accepted ending.
inline constexpr Warning UNSUPPORTED_EXPORT{SAVING_TITLE, "Image extension not supported or not specified"};

}  // namespace varnello::rules
