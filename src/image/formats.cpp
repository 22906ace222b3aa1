#include "image/formats.h"

namespace varnello::image {

const FormatRow* sniff_format(Bytes bytes) {
  for (const bool signature : {true, false}) {
    for (const FormatRow& row : FORMATS) {
      if (row.signature == signature && row.codec->sniff(bytes)) return &row;
    }
  }
  return nullptr;
}

std::string listed(std::span<const std::string_view> words, std::string_view last_joint) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      if (i + 1 < words.size()) text += ", ";
      else text.append(" ").append(last_joint).append(" ");
    }
    text += words[i];
  }
  return text;
}

}  // namespace varnello::image
