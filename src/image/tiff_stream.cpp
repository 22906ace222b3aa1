#include "image/tiff_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image/detail.h"

namespace varnello::image::detail {

namespace {

TiffStream& stream(thandle_t h) { return *static_cast<TiffStream*>(h); }

// libtiff calls these from C: nothing may be thrown through it.
tmsize_t read_proc(thandle_t h, void* buf, tmsize_t n) noexcept {
  TiffStream& s = stream(h);
  const std::uint8_t* src = s.out ? s.out->data() : s.data;
  if (n <= 0 || s.pos >= s.size) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s.size - s.pos);
  std::memcpy(buf, src + s.pos, count);
  s.pos += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t h, void* buf, tmsize_t n) noexcept {
  TiffStream& s = stream(h);
  if (!s.out || n < 0) return 0;
  const std::uint64_t end = s.pos + static_cast<std::uint64_t>(n);
  try {
    if (end > s.out->size()) s.out->resize(end);
  } catch (...) {
    // A short write is libtiff's failure; the error names the cause.
    if (s.error.empty()) s.error.assign("out of memory");
    return 0;
  }
  std::memcpy(s.out->data() + s.pos, buf, static_cast<std::size_t>(n));
  s.pos = end;
  s.size = std::max(s.size, end);
  return n;
}

toff_t seek_proc(thandle_t h, toff_t off, int whence) noexcept {
  TiffStream& s = stream(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = s.pos;
  else if (whence == SEEK_END) base = s.size;
  s.pos = base + off;
  return s.pos;
}

int close_proc(thandle_t) noexcept { return 0; }
toff_t size_proc(thandle_t h) noexcept { return stream(h).size; }

int map_proc(thandle_t h, void** base, toff_t* size) noexcept {
  TiffStream& s = stream(h);
  if (!s.data) return 0;
  // Read-only handle: libtiff does not write through the mapping.
  *base = const_cast<std::uint8_t*>(s.data);
  *size = s.size;
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) noexcept {}

int error_handler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) noexcept {
  TiffStream& s = stream(user);
  ++s.errors;
  if (s.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    try {
      s.error = module ? std::string(module) + ": " + text : text;
    } catch (...) {
      // Without memory for the words the error still counts: a failure of
      // libtiff's own is reported by its return value.
    }
  }
  return 1;  // handled: nothing goes to stderr
}

// libtiff drops a tag it cannot read whole ("IO error during reading of
// ColorMap; tag ignored") and goes on: a palette image would turn into
// gray indices. The tag is kept so that a reader can refuse the file as cut.
int warning_handler(TIFF*, void* user, const char*, const char* fmt, va_list ap) noexcept {
  TiffStream& s = stream(user);
  char text[sizeof s.lost_tag];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (!s.lost_tag[0] && std::strstr(text, "IO error during reading of")) std::memcpy(s.lost_tag, text, sizeof text);
  return 1;
}

}  // namespace

TiffPtr open_tiff(TiffStream& s, const char* mode, std::uint64_t max_buffer) {
  const TiffLibrary& tiff = libtiff();
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(tiff.TIFFOpenOptionsAlloc(),
                                                                        tiff.TIFFOpenOptionsFree);
  if (!opts) fail("TIFF library could not be set up");
  tiff.TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), error_handler, &s);
  tiff.TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), warning_handler, &s);
  tiff.TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(max_buffer));
  TIFF* t = tiff.TIFFClientOpenExt("memory", mode, &s, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                                   unmap_proc, opts.get());
  if (!t) fail("TIFF could not be opened: " + (s.error.empty() ? std::string("bad header") : s.error));
  return TiffPtr(t);
}

}  // namespace varnello::image::detail
