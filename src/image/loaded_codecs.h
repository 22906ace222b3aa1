// libtiff, libjpeg, TurboJPEG and our OpenEXR module, loaded on the first
// file of their format a run reads or writes, and ISA-L's inflate on the
// first large PNG. Mapping them and the
// libraries they need (libtiff alone brings seven, OpenEXR five) is most of
// what a process spends before main; a run on PNG files never pays it.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE

#include <isa-l/igzip_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include "image/openexr_module.h"

namespace varnello::image::detail {

#define VARNELLO_TIFF_FUNCTIONS(X)                                                                            \
  X(TIFFClientOpenExt) X(TIFFClose) X(TIFFComputeStrip) X(TIFFComputeTile) X(TIFFGetField)                   \
  X(TIFFGetFieldDefaulted) X(TIFFGetStrileByteCount) X(TIFFGetStrileOffset) X(TIFFIsTiled)                    \
  X(TIFFNumberOfStrips) X(TIFFNumberOfTiles) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree)                  \
  X(TIFFOpenOptionsSetErrorHandlerExtR) X(TIFFOpenOptionsSetMaxSingleMemAlloc)                               \
  X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFRGBAImageBegin) X(TIFFRGBAImageEnd) X(TIFFRGBAImageGet)      \
  X(TIFFRGBAImageOK) X(TIFFReadEncodedStrip) X(TIFFReadEncodedTile) X(TIFFReadTile) X(TIFFScanlineSize64)    \
  X(TIFFSetField) X(TIFFTileRowSize64) X(TIFFTileSize) X(TIFFTileSize64) X(TIFFVStripSize64)                 \
  X(TIFFWriteDirectory) X(TIFFWriteEncodedStrip)

#define VARNELLO_JPEG_FUNCTIONS(X)                                                                            \
  X(jpeg_CreateDecompress) X(jpeg_destroy_decompress) X(jpeg_read_header) X(jpeg_read_scanlines)              \
  X(jpeg_resync_to_restart) X(jpeg_start_decompress) X(jpeg_std_error)

#define VARNELLO_TURBOJPEG_FUNCTIONS(X) X(tjCompress2) X(tjDestroy) X(tjFree) X(tjGetErrorStr2) X(tjInitCompress)

#define VARNELLO_ISAL_FUNCTIONS(X) X(isal_inflate_init) X(isal_inflate)

#define VARNELLO_POINTER_TO(name) decltype(&::name) name;

struct TiffLibrary {
  VARNELLO_TIFF_FUNCTIONS(VARNELLO_POINTER_TO)
};
struct IsalLibrary {
  VARNELLO_ISAL_FUNCTIONS(VARNELLO_POINTER_TO)
};
struct JpegLibrary {
  VARNELLO_JPEG_FUNCTIONS(VARNELLO_POINTER_TO)
};
struct TurboJpegLibrary {
  VARNELLO_TURBOJPEG_FUNCTIONS(VARNELLO_POINTER_TO)
};

#undef VARNELLO_POINTER_TO

struct OpenExrModule {
  VarnelloExrReadHeader read_header;
  VarnelloExrReadSamples read_samples;
};

// Loaded on the first call, from any thread; a library that cannot be
// loaded throws ImageError on every call, naming it and the reason.
const TiffLibrary& libtiff();
const IsalLibrary& libisal();
const JpegLibrary& libjpeg();
const TurboJpegLibrary& libturbojpeg();
const OpenExrModule& openexr_module();

}  // namespace varnello::image::detail
