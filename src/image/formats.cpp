/*
 * Tells a file's format from its bytes, asking rows with a signature before those without.
 */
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

}  // namespace varnello::image
