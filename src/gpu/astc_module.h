// What the ASTC module offers the program: Arm's encoder (libastcenc)
// behind four plain functions, no C++ types and no exceptions across the
// boundary. libastcenc needs the shared libstdc++; the module keeps both
// out of every start that writes no ASTC (astc.cpp loads it on first use).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct VarnelloAstcEncoder;

// An encoder of LDR blocks of block_width x block_height at the medium
// preset, for up to `threads` threads at once. 0, or a status for
// varnello_astc_error.
int varnello_astc_begin(unsigned block_width, unsigned block_height, unsigned threads, VarnelloAstcEncoder** encoder);

// Thread `thread` (0 to threads - 1) of a compression of the 8-bit RGBA
// image rgba, width x height, into out[0..out_size): every thread is
// called once with the same image, and takes blocks until none are left.
int varnello_astc_compress(VarnelloAstcEncoder* encoder, const std::uint8_t* rgba, unsigned width, unsigned height,
                           std::uint8_t* out, std::size_t out_size, unsigned thread);

void varnello_astc_end(VarnelloAstcEncoder* encoder);

// What a status means, in the encoder's words.
const char* varnello_astc_error(int status);

// Their types, for the pointers the loader finds.
using VarnelloAstcBegin = decltype(&varnello_astc_begin);
using VarnelloAstcCompress = decltype(&varnello_astc_compress);
using VarnelloAstcEnd = decltype(&varnello_astc_end);
using VarnelloAstcError = decltype(&varnello_astc_error);

}  // extern "C"
