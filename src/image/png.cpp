// PNG decoding through libspng. Samples are decoded in the file's own layout
// (SPNG_FMT_PNG), which keeps palette indices and every 8-bit layout as is.
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/detail.h"
#include "image/png_encoder.h"

namespace varnello::image::detail {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

[[noreturn]] void spng_fail(const char* step, int err) {
  fail(std::string("PNG ") + step + " failed: " + spng_strerror(err));
}

struct Layout {
  Mode mode;
  int bits;      // sample bits as stored
  bool scale;    // 2- and 4-bit gray is widened to 8-bit "L"
};

Layout layout_of(const spng_ihdr& h) {
  const int bits = h.bit_depth;
  auto refuse = [&](const char* what) -> Layout {
    unsupported(std::string("PNG ") + what + " with " + std::to_string(bits) + "-bit samples is not supported");
  };
  switch (h.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (bits == 1) return {Mode::Bilevel, 1, false};
      if (bits == 2 || bits == 4) return {Mode::L, bits, true};
      if (bits == 8) return {Mode::L, 8, false};
      return refuse("grayscale");
    case SPNG_COLOR_TYPE_INDEXED:
      if (bits <= 8) return {Mode::P, bits, false};
      return refuse("palette");
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      if (bits == 8) return {Mode::LA, 8, false};
      return refuse("grayscale with alpha");
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (bits == 8) return {Mode::RGB, 8, false};
      return refuse("RGB");
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      if (bits == 8) return {Mode::RGBA, 8, false};
      return refuse("RGBA");
    default:
      fail("PNG header has an invalid colour type");
  }
}

Ctx open_decoder(Bytes b, spng_ihdr& ihdr) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) fail("PNG decoder could not be created");
  // Ancillary chunks are not used; keep a damaged one from costing memory.
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (int e = spng_set_png_buffer(ctx.get(), b.data(), b.size())) spng_fail("reading", e);
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) spng_fail("header", e);
  return ctx;
}

// libspng's own deinterlacing misplaces packed (1/2/4-bit) pixels, so
// those images are read pass by pass and every pixel placed here.
void decode_interlaced_packed(spng_ctx* ctx, Raster& image, int bits, std::size_t packed_stride,
                              const std::uint8_t* lut) {
  static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  if (int e = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE)) spng_fail("decoding", e);
  std::vector<std::uint8_t> line(packed_stride), samples(static_cast<std::size_t>(image.width()));
  for (;;) {
    spng_row_info info{};
    int e = spng_get_row_info(ctx, &info);
    if (e == SPNG_EOI) break;
    if (e) spng_fail("decoding", e);
    if (info.pass < 0 || info.pass > 6 || info.row_num >= static_cast<std::uint32_t>(image.height())) {
      fail("PNG decoder reported an invalid row");
    }
    e = spng_decode_scanline(ctx, line.data(), line.size());
    if (e && e != SPNG_EOI) spng_fail("decoding", e);
    const int p = info.pass;
    const int count = (image.width() - x0[p] + dx[p] - 1) / dx[p];
    if (count > 0) {
      unpack_row(line.data(), samples.data(), count, bits, lut);
      std::uint8_t* row = image.row(static_cast<int>(info.row_num));
      for (int i = 0; i < count; ++i) row[x0[p] + i * dx[p]] = samples[static_cast<std::size_t>(i)];
    }
    if (e == SPNG_EOI) break;
  }
}

}  // namespace

bool is_png(Bytes b) {
  static constexpr std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

ImageInfo probe_png(Bytes b) {
  spng_ihdr ihdr{};
  Ctx ctx = open_decoder(b, ihdr);
  const Layout l = layout_of(ihdr);
  check_size(ihdr.width, ihdr.height, "PNG");
  return {Format::PNG, l.mode, {static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)}};
}

Raster decode_png(Bytes b) {
  spng_ihdr ihdr{};
  Ctx ctx = open_decoder(b, ihdr);
  const Layout l = layout_of(ihdr);
  check_size(ihdr.width, ihdr.height, "PNG");

  std::size_t needed = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &needed)) spng_fail("size", e);
  Raster image(l.mode, static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  // Packed rows are never wider than the unpacked ones, so they fit in place.
  if (needed > image.byte_size()) fail("PNG decoded size does not match its header");

  if (l.mode == Mode::P) {
    spng_plte plte{};
    const int e = spng_get_plte(ctx.get(), &plte);
    if (e == SPNG_ECHUNKAVAIL) fail("PNG palette image has no palette");
    if (e) spng_fail("palette", e);
    auto pal = image.palette();
    for (std::uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
      pal[3 * i] = plte.entries[i].red;
      pal[3 * i + 1] = plte.entries[i].green;
      pal[3 * i + 2] = plte.entries[i].blue;
    }
  }

  std::uint8_t lut[16];
  for (unsigned v = 0; v < 16; ++v) {
    if (l.mode == Mode::Bilevel) lut[v] = v ? 255 : 0;
    else if (l.scale) lut[v] = scale_to_8(v & ((1u << l.bits) - 1), l.bits);
    else lut[v] = static_cast<std::uint8_t>(v);
  }
  const std::size_t packed_stride = (static_cast<std::size_t>(ihdr.width) * l.bits + 7) / 8;

  if (l.bits < 8 && ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    decode_interlaced_packed(ctx.get(), image, l.bits, packed_stride, lut);
    return image;
  }
  if (int e = spng_decode_image(ctx.get(), image.data(), needed, SPNG_FMT_PNG, 0)) spng_fail("decoding", e);
  if (l.bits < 8) unpack_in_place(image, l.bits, packed_stride, lut);
  return image;
}

// Written by our own encoder: libspng compresses on one core only.
std::vector<std::uint8_t> encode_png(const Raster& image) { return encode_png_parallel(image); }

}  // namespace varnello::image::detail
