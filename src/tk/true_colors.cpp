// Replaces Xlib's XAllocColor and XFreeColors for the process: Tk's round trip per colour slows start-up.
#include "tk/true_colors.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace varnello::tk {
namespace {

std::atomic<bool> enabled{true};

using AllocColor = Status (*)(Display*, Colormap, XColor*);
using FreeColors = int (*)(Display*, Colormap, unsigned long*, int, unsigned long);

// The definitions that follow ours in the lookup order: Xlib's.
template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

AllocColor xlib_alloc_color() {
  static const AllocColor fn = next_definition<AllocColor>("XAllocColor");
  return fn;
}

FreeColors xlib_free_colors() {
  static const FreeColors fn = next_definition<FreeColors>("XFreeColors");
  return fn;
}

int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

bool is_8_bit_channel(unsigned long mask) { return (mask >> shift_of(mask)) == 0xff; }

// The visual of colormap when it is one this module answers for.
const Visual* plain_true_color(Display* display, Colormap colormap) {
  if (!enabled.load(std::memory_order_relaxed)) return nullptr;
  for (int s = 0; s < ScreenCount(display); ++s) {
    if (DefaultColormap(display, s) != colormap) continue;
    const Visual* v = DefaultVisual(display, s);
    const bool plain = v->c_class == TrueColor && DefaultDepth(display, s) == 24 && v->bits_per_rgb == 8 &&
                       is_8_bit_channel(v->red_mask) && is_8_bit_channel(v->green_mask) &&
                       is_8_bit_channel(v->blue_mask);
    return plain ? v : nullptr;
  }
  return nullptr;
}

// Pixels answered here and not yet freed, with their counts.
std::mutex answered_mutex;
std::map<std::tuple<Display*, Colormap, unsigned long>, unsigned> answered;

}  // namespace

void answer_true_colors_locally(bool on) { enabled.store(on, std::memory_order_relaxed); }

Status server_alloc_color(Display* display, Colormap colormap, XColor* color) {
  return xlib_alloc_color()(display, colormap, color);
}

}  // namespace varnello::tk

using varnello::tk::answered;
using varnello::tk::answered_mutex;

// Xlib is called from Tk's C code: nothing may be thrown through it. Without
// memory to note the colour, the server answers as it would have.
extern "C" Status XAllocColor(Display* display, Colormap colormap, XColor* color) {
  const Visual* v = varnello::tk::plain_true_color(display, colormap);
  if (!v) return varnello::tk::xlib_alloc_color()(display, colormap, color);
  // As the server does it: the top 8 bits of each primary, given back as
  // the 16-bit value that level stands for.
  const unsigned long red = color->red >> 8, green = color->green >> 8, blue = color->blue >> 8;
  color->pixel = (red << varnello::tk::shift_of(v->red_mask)) | (green << varnello::tk::shift_of(v->green_mask)) |
                 (blue << varnello::tk::shift_of(v->blue_mask));
  color->red = static_cast<unsigned short>(red * 257);
  color->green = static_cast<unsigned short>(green * 257);
  color->blue = static_cast<unsigned short>(blue * 257);
  try {
    const std::lock_guard lock(answered_mutex);
    ++answered[{display, colormap, color->pixel}];
    return 1;
  } catch (...) {
    return varnello::tk::xlib_alloc_color()(display, colormap, color);
  }
}

extern "C" int XFreeColors(Display* display, Colormap colormap, unsigned long* pixels, int npixels,
                           unsigned long planes) {
  const auto xlib = varnello::tk::xlib_free_colors();
  if (planes != 0 || npixels <= 0) return xlib(display, colormap, pixels, npixels, planes);
  std::vector<unsigned long> to_server;
  try {
    to_server.reserve(static_cast<std::size_t>(npixels));
  } catch (...) {
    // No room for the list: the server's pixels go back one by one.
  }
  int result = 1;
  {
    const std::lock_guard lock(answered_mutex);
    for (int i = 0; i < npixels; ++i) {
      const auto it = answered.find({display, colormap, pixels[i]});
      if (it == answered.end()) {
        if (to_server.size() < to_server.capacity()) to_server.push_back(pixels[i]);
        else result = xlib(display, colormap, &pixels[i], 1, planes);
      } else if (--it->second == 0) {
        answered.erase(it);
      }
    }
  }
  if (to_server.empty()) return result;
  return xlib(display, colormap, to_server.data(), static_cast<int>(to_server.size()), planes);
}
