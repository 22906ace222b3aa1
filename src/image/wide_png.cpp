// 16-bit PNG: every colour type at 16 bits read through libspng, RGB and
// RGBA written by the parallel encoder.
#include "image/wide_png.h"

#include <spng.h>

#include <memory>
#include <string>

#include "image/detail.h"
#include "image/png.h"
#include "image/png_encoder.h"

namespace varnello::image {

namespace {

// Frees the context on every way out, including the exceptions thrown by spng_fail.
struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

[[noreturn]] void spng_fail(const char* step, int err) {
  detail::fail(std::string("PNG ") + step + " failed: " + spng_strerror(err));
}

// A palette image ends in the refusal below; PNG allows palettes at 8 bits or fewer only.
int channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
  }
  detail::unsupported("PNG colour type " + std::to_string(colour_type) + " at 16 bits is not supported");
}

// Fills `ihdr` and returns a context ready to decode. libspng reads the buffer in place, so `b`
// must outlive the context.
Ctx open(Bytes b, spng_ihdr& ihdr) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) detail::fail("PNG decoder could not be created");
  // The second action is for ancillary chunks, which libspng by default discards on a bad checksum
  // before going on; here that is an error as well.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // 64 MiB, or 67,108,864 bytes, both for a single chunk and for the chunks libspng keeps in
  // total.
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (int e = spng_set_png_buffer(ctx.get(), b.data(), b.size())) spng_fail("reading", e);
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) spng_fail("header", e);
  detail::check_size(ihdr.width, ihdr.height, "PNG");
  if (ihdr.bit_depth != 16) detail::fail("not a 16-bit PNG");
  return ctx;
}

// The bit depth follows 8 bytes of signature, 4 of length, 4 of chunk type and 4 each of width and
// height: offset 24. The length is tested before that byte is read.
bool is_wide_png(Bytes b) { return detail::PNG_CODEC.sniff(b) && b.size() > 25 && b[24] == 16; }

WideInfo probe_png16(Bytes b) {
  spng_ihdr ihdr{};
  // The context is dropped at once; only the header it filled in is used.
  open(b, ihdr);
  detail::check_png_data(b);
  return {{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)}, channels_of(ihdr.color_type)};
}

// The scale and the counter are unnamed because PNG samples are integers: nothing is scaled or
// clamped.
engine::WideImage decode_png16(Bytes b, const FloatScale&, std::uint64_t&) {
  spng_ihdr ihdr{};
  Ctx ctx = open(b, ihdr);
  detail::check_png_data(b);
  engine::WideImage out({static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)}, channels_of(ihdr.color_type));
  // A 100 by 50 RGBA image has 20,000 samples, hence 40,000 bytes.
  const std::size_t bytes = out.samples.size() * 2;
  std::size_t needed = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &needed)) spng_fail("size", e);
  // libspng must agree on the size before it writes into the samples.
  if (needed != bytes) detail::fail("PNG decoded size does not match its header");
  // SPNG_FMT_PNG gives the file's layout in host byte order.
  if (int e = spng_decode_image(ctx.get(), out.samples.data(), bytes, SPNG_FMT_PNG, 0)) spng_fail("decoding", e);
  return out;
}

}  // namespace

const WideReader PNG16_READER = {.sniff = is_wide_png, .probe = probe_png16, .decode = decode_png16};

void encode_png16_to(const engine::WideImage& image, const PieceSink& put) {
  if (image.channels != 1 && image.channels != 3 && image.channels != 4) {
    detail::fail("16-bit PNG output takes 1, 3 or 4 channels");
  }
  // RGB gives 6 bytes a pixel, so a row 100 pixels wide takes 600. The values 6, 2 and 0 below are
  // PNG's colour types for RGBA, RGB and gray.
  const auto bpp = static_cast<std::size_t>(image.channels) * 2;
  const std::size_t row_samples = image.row_samples();
  // PNG stores 16-bit samples big-endian: each piece's rows are swapped as
  // they are filtered, so no big-endian copy of the whole image is made.
  const PngRowSource rows{{nullptr, image.size.width, image.size.height, static_cast<std::size_t>(image.size.width) * bpp,
                           bpp, 16, static_cast<std::uint8_t>(image.channels == 4 ? 6 : image.channels == 3 ? 2 : 0)},
                          [&](int y0, int y1, std::uint8_t* out) {
                            // Reads rows y0 up to but not including y1 in one run, which relies on
                            // the image's rows lying next to each other.
                            const std::uint16_t* s = image.row(y0);
                            const std::size_t n = row_samples * static_cast<std::size_t>(y1 - y0);
                            for (std::size_t i = 0; i < n; ++i) {
                              // 0x1234 becomes 0x12, 0x34 whatever the host's byte order, as
                              // shifts work on the value.
                              out[2 * i] = static_cast<std::uint8_t>(s[i] >> 8);
                              out[2 * i + 1] = static_cast<std::uint8_t>(s[i]);
                            }
                          }};
  encode_png_parallel(rows, put);
}

std::vector<std::uint8_t> encode_png16(const engine::WideImage& image) {
  std::vector<std::uint8_t> png;
  // Pieces are appended as they arrive, so `put` must receive them in file order.
  encode_png16_to(image, [&png](std::span<const std::uint8_t> bytes) { png.insert(png.end(), bytes.begin(), bytes.end()); });
  return png;
}

}  // namespace varnello::image
