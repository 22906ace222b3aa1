/*
 * Copies rasters into a named Tk photo image whose lifetime follows the C++ object. Constructing
 * one has Tk pick the image name, and put, which may be called again, looks the image up by that
 * name and overwrites its size and pixels.
 */
#include "tk/photo.h"

#include <tk.h>

namespace varnello::tk {

Photo::Photo(Interp& tk) : tk_(tk), name_(tk("image", "create", "photo").str()) {}

// When put throws, the delegated constructor has already finished, so the destructor still runs
// and deletes the new image.
Photo::Photo(Interp& tk, const Raster& image) : Photo(tk) { put(image); }

Photo::~Photo() {
  try {
    tk_("image", "delete", name_);
  } catch (const TclError&) {
    // The interpreter is already tearing down its images.
  }
}

void Photo::put(const Raster& image) {
  Tk_PhotoHandle handle = Tk_FindPhoto(tk_.raw(), name_.c_str());
  if (!handle) throw TclError("photo image " + name_ + " vanished");
  Tk_PhotoImageBlock block{};
  block.pixelPtr = const_cast<unsigned char*>(image.data());
  block.width = image.width();
  block.height = image.height();
  block.pixelSize = image.channels();
  block.pitch = static_cast<int>(image.row_bytes());
  switch (image.mode()) {
    case Mode::L:
      block.offset[0] = block.offset[1] = block.offset[2] = 0;
      block.offset[3] = 0;  // alpha at the gray offset means no alpha
      break;
    case Mode::RGB:
    case Mode::RGBA:
      // Offset 3 is the alpha byte of a four-byte pixel; in a three-byte pixel it lies outside,
      // which Tk takes as opaque.
      for (int i = 0; i < 4; ++i) block.offset[i] = i;
      break;
    default:
      throw TclError("a photo takes only L, RGB or RGBA pixels, not " + std::string(mode_name(image.mode())));
  }
  // Sized first because putting a block can enlarge a photo but never shrinks it.
  if (Tk_PhotoSetSize(tk_.raw(), handle, image.width(), image.height()) != TCL_OK ||
      Tk_PhotoPutBlock(tk_.raw(), handle, &block, 0, 0, image.width(), image.height(), TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    throw TclError("cannot fill photo image: " + std::string(Tcl_GetStringResult(tk_.raw())));
  }
}

}  // namespace varnello::tk
