// The ASTC module: libastcenc's context behind astc_module.h. Nothing but
// libastcenc and the standard library: it is built on its own.
#include "gpu/astc_module.h"

#include <astcenc.h>

#define VARNELLO_EXPORT extern "C" [[gnu::visibility("default")]]

VARNELLO_EXPORT int varnello_astc_begin(unsigned block_width, unsigned block_height, unsigned threads,
                                        VarnelloAstcEncoder** encoder) {
  astcenc_config config{};
  if (astcenc_error e = astcenc_config_init(ASTCENC_PRF_LDR, block_width, block_height, 1, ASTCENC_PRE_MEDIUM, 0, &config)) {
    return e;
  }
  astcenc_context* context = nullptr;
  if (astcenc_error e = astcenc_context_alloc(&config, threads, &context)) return e;
  *encoder = reinterpret_cast<VarnelloAstcEncoder*>(context);
  return ASTCENC_SUCCESS;
}

VARNELLO_EXPORT int varnello_astc_compress(VarnelloAstcEncoder* encoder, const std::uint8_t* rgba, unsigned width,
                                           unsigned height, std::uint8_t* out, std::size_t out_size, unsigned thread) {
  // The encoder only reads the image, through a pointer it does not mark const.
  void* slices[1] = {const_cast<std::uint8_t*>(rgba)};
  astcenc_image image{width, height, 1, ASTCENC_TYPE_U8, slices};
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  return astcenc_compress_image(reinterpret_cast<astcenc_context*>(encoder), &image, &swizzle, out, out_size, thread);
}

VARNELLO_EXPORT void varnello_astc_end(VarnelloAstcEncoder* encoder) {
  astcenc_context_free(reinterpret_cast<astcenc_context*>(encoder));
}

VARNELLO_EXPORT const char* varnello_astc_error(int status) {
  return astcenc_get_error_string(static_cast<astcenc_error>(status));
}
