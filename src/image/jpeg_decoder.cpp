// JPEG decoding through libjpeg's own API. TurboJPEG's calls cannot serve:
// once they have seen a warning they report a later fatal error as another
// warning, and they refuse sampling factors they have no name for.
//
// libjpeg reports fatal errors through a callback that must not return;
// it jumps back here with longjmp, across libjpeg's own C frames only. The
// functions that set the jump point keep no C++ objects of their own.
#include "image/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jerror.h>

#include <string>
#include <vector>

#include "engine/convert.h"
#include "image/detail.h"
#include "image/jpeg_encoder.h"
#include "image/loaded_codecs.h"

namespace varnello::image::detail {

namespace {

// libjpeg's own buffers for a whole image, at most: as much as a pack may
// use in all, which no file the packs admit comes near.
constexpr long MAX_WORK_BYTES = 1792l << 20;

struct Decoder {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_source_mgr src{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  Bytes bytes;
  bool ran_out = false;        // libjpeg asked for bytes past the end
  JDIMENSION rows_at_end = 0;  // rows read out when it did
  int fatal_code = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

Decoder& decoder_of(j_common_ptr c) { return *static_cast<Decoder*>(c->client_data); }

void on_fatal(j_common_ptr c) {
  Decoder& d = decoder_of(c);
  d.fatal_code = c->err->msg_code;
  c->err->format_message(c, d.message);
  std::longjmp(d.jump, 1);
}

// Warnings (stray bytes, a damaged entropy segment) leave defined pixels
// behind, as other readers accept them; running out of data is judged
// from the row count at the end.
void on_message(j_common_ptr, int) {}

void source_init(j_decompress_ptr) {}

// The whole file is in the buffer from the start, so a call means the data
// ended early. libjpeg is handed an end marker, as its own file source does.
boolean source_fill(j_decompress_ptr c) {
  static const JOCTET end_marker[2] = {0xFF, JPEG_EOI};
  Decoder& d = decoder_of(reinterpret_cast<j_common_ptr>(c));
  if (!d.ran_out) {
    d.ran_out = true;
    d.rows_at_end = c->output_scanline;
  }
  c->src->next_input_byte = end_marker;
  c->src->bytes_in_buffer = 2;
  return TRUE;
}

void source_skip(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* s = c->src;
  while (static_cast<std::size_t>(count) > s->bytes_in_buffer) {
    count -= static_cast<long>(s->bytes_in_buffer);
    source_fill(c);
  }
  s->next_input_byte += count;
  s->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void source_term(j_decompress_ptr) {}

// A file of thousands of tiny scans costs minutes to decode; real
// progressive files have a dozen. The limit is TurboJPEG's.
constexpr int MAX_SCANS = 500;

void on_progress(j_common_ptr c) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(c);
  if (cinfo->input_scan_number > MAX_SCANS) {
    Decoder& d = decoder_of(c);
    d.fatal_code = -1;
    std::snprintf(d.message, sizeof d.message, "more than %d scans", MAX_SCANS);
    std::longjmp(d.jump, 1);
  }
}

// Bytes a libjpeg-turbo entropy coder needs at the least for `pixels` of
// the full-resolution component. Huffman codes are at least one bit long:
// a sequential scan spends two (DC and end of block) on every 8 x 8 block,
// a progressive file one in its first DC scan. Arithmetic coding has no
// such floor (a flat 8192 x 8192 gray image takes 125 bytes), so the
// memory budget alone bounds those files.
bool data_can_hold(std::uint64_t bytes, std::uint64_t pixels, bool progressive, bool arithmetic) {
  if (arithmetic) return true;
  const std::uint64_t pixels_per_byte = progressive ? 512 : 256;
  return pixels <= (bytes + 16) * pixels_per_byte;
}

// Progressive and multi-scan files keep every coefficient of the image
// until the last scan: two bytes per sample of each component, padded to
// whole blocks.
std::uint64_t work_bytes(const jpeg_decompress_struct& c) {
  if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return 0;
  std::uint64_t total = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& k = c.comp_info[i];
    const std::uint64_t w = (k.width_in_blocks + k.h_samp_factor - 1) / k.h_samp_factor * k.h_samp_factor;
    const std::uint64_t h = (k.height_in_blocks + k.v_samp_factor - 1) / k.v_samp_factor * k.v_samp_factor;
    total += w * h * DCTSIZE2 * sizeof(JCOEF);
  }
  return total;
}

void set_up(Decoder& d, Bytes b) {
  d.bytes = b;
  d.cinfo.err = libjpeg().jpeg_std_error(&d.err);
  d.err.error_exit = on_fatal;
  d.err.emit_message = on_message;
  d.err.output_message = [](j_common_ptr) {};
  d.cinfo.client_data = &d;
  d.src.init_source = source_init;
  d.src.fill_input_buffer = source_fill;
  d.src.skip_input_data = source_skip;
  d.src.resync_to_restart = libjpeg().jpeg_resync_to_restart;
  d.src.term_source = source_term;
  d.src.next_input_byte = b.data();
  d.src.bytes_in_buffer = b.size();
  d.progress.progress_monitor = on_progress;
}

// Each step runs under its own jump point; false means a fatal error.
bool read_header(Decoder& d) {
  if (setjmp(d.jump)) return false;
  libjpeg().jpeg_CreateDecompress(&d.cinfo, JPEG_LIB_VERSION, sizeof d.cinfo);
  d.cinfo.src = &d.src;
  d.cinfo.progress = &d.progress;
  // Whole-image buffers (progressive and multi-scan files) beyond this
  // fail with an error instead of growing without bound.
  d.cinfo.mem->max_memory_to_use = MAX_WORK_BYTES;
  libjpeg().jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

bool start(Decoder& d, J_COLOR_SPACE out) {
  if (setjmp(d.jump)) return false;
  d.cinfo.out_color_space = out;
  libjpeg().jpeg_start_decompress(&d.cinfo);
  return true;
}

bool read_rows(Decoder& d, Raster& image) {
  if (setjmp(d.jump)) return false;
  // Once the data has run out the file is refused: the remaining rows
  // (filler, and a raster a few bytes may claim) are never touched.
  while (d.cinfo.output_scanline < d.cinfo.output_height && !d.ran_out) {
    JSAMPROW row = image.row(static_cast<int>(d.cinfo.output_scanline));
    if (libjpeg().jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) return false;
  }
  return true;
}

// Each row into `row`, then made gray into its place in `gray`; CMYK rows
// are turned to coverage first, as decode_jpeg does.
bool read_gray_rows(Decoder& d, Raster& gray, std::uint8_t* row, const engine::GrayRows& convert, bool invert,
                    std::size_t row_bytes) {
  if (setjmp(d.jump)) return false;
  while (d.cinfo.output_scanline < d.cinfo.output_height && !d.ran_out) {
    const int y = static_cast<int>(d.cinfo.output_scanline);
    JSAMPROW out = row;
    if (libjpeg().jpeg_read_scanlines(&d.cinfo, &out, 1) != 1) return false;
    if (invert) {
      for (std::size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<std::uint8_t>(255 - row[i]);
    }
    convert.convert(row, gray.row(y), gray.width());
  }
  return true;
}

// Destroys libjpeg's state however the decode ended.
struct Session {
  Decoder d;
  bool created = false;
  ~Session() {
    if (created) libjpeg().jpeg_destroy_decompress(&d.cinfo);
  }
};

[[noreturn]] void failed(const Decoder& d, const char* step) {
  if (d.fatal_code == JERR_BAD_PRECISION) {
    unsupported("JPEG with " + std::to_string(d.cinfo.data_precision) + "-bit samples is not supported");
  }
  fail(std::string("JPEG ") + step + " could not be read: " + d.message);
}

struct Header {
  Mode mode = Mode::RGB;
  J_COLOR_SPACE out = JCS_RGB;
  int width = 0, height = 0;
};

Header open_header(Session& s, Bytes b) {
  set_up(s.d, b);
  s.created = true;
  if (!read_header(s.d)) failed(s.d, "header");
  const jpeg_decompress_struct& c = s.d.cinfo;
  Header h;
  h.width = static_cast<int>(c.image_width);
  h.height = static_cast<int>(c.image_height);
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE: h.mode = Mode::L, h.out = JCS_GRAYSCALE; break;
    case JCS_YCbCr: case JCS_RGB: h.mode = Mode::RGB, h.out = JCS_RGB; break;
    case JCS_CMYK: case JCS_YCCK: h.mode = Mode::CMYK, h.out = JCS_CMYK; break;
    default: fail("JPEG with " + std::to_string(c.num_components) + " colour components is not supported");
  }
  check_size(c.image_width, c.image_height, "JPEG");
  // The entropy-coded data starts right after the first scan header.
  const auto data = static_cast<std::uint64_t>(b.size() - c.src->bytes_in_buffer);
  const std::uint64_t pixels = static_cast<std::uint64_t>(c.image_width) * c.image_height;
  if (!data_can_hold(b.size() - data, pixels, c.progressive_mode, c.arith_code)) {
    fail("JPEG data of " + std::to_string(b.size() - data) + " bytes cannot hold " + std::to_string(c.image_width) +
         " x " + std::to_string(c.image_height) + " pixels");
  }
  return h;
}

// Huffman-coded data bounds the pixels it can describe, so its raster's
// pages are mapped up front; an arithmetic-coded file has no such bound and
// touches only the rows its data really reaches.
void map_pages_of_bounded_data(const Decoder& d, Raster& image) {
  if (!d.cinfo.arith_code) map_pages(image.data(), image.byte_size());
}

// Reads the header and starts the decompression. A progressive file is
// read whole by now: cut, it is refused before its raster exists.
Header start_decoding(Session& s, Bytes b) {
  const Header h = open_header(s, b);
  if (!start(s.d, h.out)) failed(s.d, "data");
  if (s.d.ran_out) fail("JPEG data ends before its last scan");
  return h;
}

// Rows made after the data ran out are filler, not the picture: a cut
// file is refused. Only the end marker may be missing.
void check_rows_complete(const Decoder& d, const Header& h) {
  if (d.ran_out && d.rows_at_end < d.cinfo.output_height) {
    fail("JPEG data ends after " + std::to_string(d.rows_at_end) + " of " + std::to_string(h.height) + " rows");
  }
}

bool is_jpeg(Bytes b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

ImageInfo probe_jpeg(Bytes b) {
  Session s;
  const Header h = open_header(s, b);
  ImageInfo info{Format::JPEG, h.mode, {h.width, h.height}};
  info.work_bytes = work_bytes(s.d.cinfo);
  return info;
}

Raster decode_jpeg_gray(Bytes b) {
  Session s;
  const Header h = start_decoding(s, b);
  Raster gray(Mode::L, h.width, h.height);
  map_pages_of_bounded_data(s.d, gray);
  if (h.mode == Mode::L) {
    if (!read_rows(s.d, gray)) failed(s.d, "data");
  } else {
    const std::size_t row_bytes = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(channels_of(h.mode));
    std::vector<std::uint8_t> row(row_bytes);
    const engine::GrayRows convert(h.mode, nullptr);
    if (!read_gray_rows(s.d, gray, row.data(), convert, h.mode == Mode::CMYK, row_bytes)) failed(s.d, "data");
  }
  check_rows_complete(s.d, h);
  return gray;
}

Raster decode_jpeg(Bytes b) {
  Session s;
  const Header h = start_decoding(s, b);
  Raster image(h.mode, h.width, h.height);
  map_pages_of_bounded_data(s.d, image);
  if (!read_rows(s.d, image)) failed(s.d, "data");
  check_rows_complete(s.d, h);
  // Four-channel JPEGs are read with Adobe's polarity (0 is full ink),
  // with or without an Adobe marker: the writers of such files are
  // Adobe's and those that copy them, and Pillow reads every CMYK JPEG
  // this way. Inverted here, the values mean coverage.
  if (h.mode == Mode::CMYK) {
    std::uint8_t* p = image.data();
    const std::size_t n = image.byte_size();
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
  }
  return image;
}

}  // namespace

const FormatCodec JPEG_CODEC = {.sniff = is_jpeg,
                                .probe = probe_jpeg,
                                .decode = without_rows<decode_jpeg>,
                                .decode_gray = decode_jpeg_gray,
                                .encode = encode_jpeg};

}  // namespace varnello::image::detail
