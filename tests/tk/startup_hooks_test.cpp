// Start-up work done after the window has appeared, and colours of a plain
// TrueColor display answered without asking the X server.
#include <gtest/gtest.h>
#include <tk.h>

#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui_helpers.h"
#include "tk/after_first_paint.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/true_colors.h"

namespace varnello {
namespace {

// Starts each test with a toplevel .t that exists but is withdrawn, so only the test decides when
// it appears. Callbacks count through a reference to runs, and the hooks are locals, gone before
// the fixture's members.
class AfterFirstPaintTest : public ::testing::Test {
 protected:
  AfterFirstPaintTest() {
    tk("toplevel", ".t");
    tk("wm", "withdraw", ".t");
    // Tk maps a new toplevel from an idle callback. With the withdraw issued before this first
    // update, .t never shows by itself.
    tk.update();
  }
  tk::Interp tk{"varnello"};
  int runs = 0;
};

TEST_F(AfterFirstPaintTest, RunsOnceAfterTheWindowIsFirstMapped) {
  tk::AfterFirstPaint hook(tk, ".t", [&] { ++runs; });
  testing::pump(tk, std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 0) << "ran while the window was withdrawn";
  EXPECT_FALSE(hook.done());

  tk("wm", "deiconify", ".t");
  ASSERT_TRUE(testing::wait_until(tk, [&] { return runs > 0; }));
  EXPECT_TRUE(tk("winfo", "ismapped", ".t").to_bool());
  EXPECT_TRUE(hook.done());
  // Mapped again later: not run again.
  tk("wm", "withdraw", ".t");
  tk.update();
  tk("wm", "deiconify", ".t");
  testing::pump(tk, std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 1);
}

TEST_F(AfterFirstPaintTest, AWindowAlreadyShownRunsItFromTheEventLoop) {
  tk("wm", "deiconify", ".t");
  tk.update();
  ASSERT_TRUE(tk("winfo", "ismapped", ".t").to_bool());
  // No map event is due for a window that is already up, so the hook must notice this and queue
  // the work itself. The constructor returns with runs at 0, and the update below brings it to 1.
  tk::AfterFirstPaint hook(tk, ".t", [&] { ++runs; });
  EXPECT_EQ(runs, 0) << "ran inside the constructor";
  tk.update();
  EXPECT_EQ(runs, 1);
}

// Four early ends: the hook goes before its window is shown or just after, or the window does.
// They share runs, so a late call from one still fails a later check.
TEST_F(AfterFirstPaintTest, DestroyedHookOrWindowNeverRunsIt) {
  {
    tk::AfterFirstPaint hook(tk, ".t", [&] { ++runs; });
  }
  {
    // Mapped, then the hook goes before its idle turns come.
    tk("wm", "deiconify", ".t");
    tk::AfterFirstPaint hook(tk, ".t", [&] { ++runs; });
  }
  testing::pump(tk, std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 0);

  tk("toplevel", ".u");
  tk("wm", "withdraw", ".u");
  tk::AfterFirstPaint hook(tk, ".u", [&] { ++runs; });
  tk("destroy", ".u");
  testing::pump(tk, std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 0);
  // done() is true though the callback never ran: it says that nothing is pending, not that the
  // work was carried out.
  EXPECT_TRUE(hook.done());

  // Already shown, then destroyed before the idle turns come.
  tk("toplevel", ".v");
  tk.update();
  tk::AfterFirstPaint shown(tk, ".v", [&] { ++runs; });
  tk("destroy", ".v");
  testing::pump(tk, std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 0);
  EXPECT_THROW(tk::AfterFirstPaint(tk, ".nowhere", [] {}), tk::TclError);
}

TEST_F(AfterFirstPaintTest, AFailureIsReportedAndTheLoopGoesOn) {
  tk::AfterFirstPaint hook(tk, ".t", [] { throw std::runtime_error("no artwork"); });
  int later = 0;
  const std::string next = tk.add_command([&](tk::Args) { ++later; return tk::Obj(); });
  ::testing::internal::CaptureStderr();
  tk("wm", "deiconify", ".t");
  testing::pump(tk, std::chrono::milliseconds(150));
  // Queued only after the failure, so later reaches 1 only if the interpreter still runs idle
  // work.
  tk("after", "idle", next);
  tk.update();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no artwork"), std::string::npos) << err;
  EXPECT_EQ(later, 1);
}

// The test server is 24-bit TrueColor, the display these answers are for.
class TrueColorTest : public ::testing::Test {
 protected:
  TrueColorTest()
      : display(Tk_Display(Tk_MainWindow(tk.raw()))), colormap(DefaultColormap(display, DefaultScreen(display))) {
    tk.update();
    // The three -1 match every error code, request and minor code. The handler writes to
    // error_count, so it must be deleted while the fixture still exists.
    errors = Tk_CreateErrorHandler(display, -1, -1, -1, count_error, &error_count);
  }
  ~TrueColorTest() override {
    Tk_DeleteErrorHandler(errors);
    // The switch takes no display or interpreter, so it outlasts the fixture; it is put back on
    // for the tests that follow.
    tk::answer_true_colors_locally(true);
  }
  static int count_error(ClientData data, XErrorEvent*) {
    ++*static_cast<int*>(data);
    return 0;
  }
  // Requests sent to the server so far.
  unsigned long requests() { return XNextRequest(display); }

  // display is taken from tk and colormap from display, so the three must stay declared in this
  // order.
  tk::Interp tk{"varnello"};
  Display* display;
  Colormap colormap;
  int error_count = 0;
  Tk_ErrorHandler errors;
};

TEST_F(TrueColorTest, AnswersAreTheServersWithoutAskingIt) {
  ASSERT_EQ(DefaultVisual(display, DefaultScreen(display))->c_class, TrueColor);
  ASSERT_EQ(DefaultDepth(display, DefaultScreen(display)), 24);
  // Edges of the 16-bit range and of its high-byte steps: 65279, for one, is the last value whose
  // high byte is 254.
  std::vector<unsigned> values = {0, 1, 127, 128, 255, 256, 257, 32767, 32768, 65278, 65279, 65534, 65535};
  for (unsigned i = 0; i < 256; ++i) values.push_back(i * 65535 / 255);  // the shades a photo asks for
  for (unsigned v = 3; v < 65536; v += 997) values.push_back(v);
  for (std::size_t k = 0; k < values.size(); ++k) {
    XColor mine{}, server{};
    mine.red = server.red = static_cast<unsigned short>(values[k]);
    // The shifted indexes give the channels different values, so swapped channels would show: k =
    // 0 asks for red 0, green 256 and blue 65534.
    mine.green = server.green = static_cast<unsigned short>(values[(k + 5) % values.size()]);
    mine.blue = server.blue = static_cast<unsigned short>(values[(k + 11) % values.size()]);
    // Xlib numbers a request when it is queued, not when it is sent, so two equal readings mean
    // that none was made in between.
    const unsigned long before = requests();
    ASSERT_EQ(XAllocColor(display, colormap, &mine), 1);
    EXPECT_EQ(requests(), before) << "asked the server";
    ASSERT_EQ(tk::server_alloc_color(display, colormap, &server), 1);
    EXPECT_EQ(mine.pixel, server.pixel) << "for " << server.red << " " << server.green << " " << server.blue;
    // XAllocColor writes the colour really allocated back into the struct, so the rounded channels
    // have to agree as well as the pixel.
    EXPECT_EQ(std::vector<unsigned>({mine.red, mine.green, mine.blue}),
              std::vector<unsigned>({server.red, server.green, server.blue}));
  }
  // X errors arrive later than the calls that cause them; only after a sync is the count final.
  XSync(display, False);
  EXPECT_EQ(error_count, 0);
}

TEST_F(TrueColorTest, OnlyColoursTheServerAllocatedAreFreedThere) {
  XColor local{}, twice{}, served{};
  local.red = 0x1234;
  twice.red = 0x1200;  // the same pixel as local
  served.green = 0xabcd;
  ASSERT_TRUE(XAllocColor(display, colormap, &local));
  ASSERT_TRUE(XAllocColor(display, colormap, &twice));
  ASSERT_EQ(local.pixel, twice.pixel);
  ASSERT_TRUE(tk::server_alloc_color(display, colormap, &served));

  unsigned long before = requests();
  // The pixel was handed out twice, so two frees are absorbed here without a request.
  XFreeColors(display, colormap, &local.pixel, 1, 0);
  XFreeColors(display, colormap, &twice.pixel, 1, 0);
  EXPECT_EQ(requests(), before);
  XFreeColors(display, colormap, &served.pixel, 1, 0);
  EXPECT_GT(requests(), before);
  XSync(display, False);
  EXPECT_EQ(error_count, 0) << "the server refused a free";

  // Every answer given here has been freed once: a third free goes to the
  // server, which refuses it, as it would have without this module.
  XFreeColors(display, colormap, &local.pixel, 1, 0);
  XSync(display, False);
  EXPECT_EQ(error_count, 1);
}

TEST_F(TrueColorTest, OtherColormapsAndTheSwitchGoToTheServer) {
  // Same visual as the default colormap and still sent to the server: it is the colormap that
  // decides.
  const Colormap own = XCreateColormap(display, RootWindow(display, DefaultScreen(display)),
                                       DefaultVisual(display, DefaultScreen(display)), AllocNone);
  XColor c{};
  c.blue = 0x8000;
  unsigned long before = requests();
  ASSERT_TRUE(XAllocColor(display, own, &c));
  EXPECT_GT(requests(), before);
  XFreeColors(display, own, &c.pixel, 1, 0);
  XFreeColormap(display, own);

  tk::answer_true_colors_locally(false);
  before = requests();
  ASSERT_TRUE(XAllocColor(display, colormap, &c));
  EXPECT_GT(requests(), before);
  XFreeColors(display, colormap, &c.pixel, 1, 0);
  XSync(display, False);
  EXPECT_EQ(error_count, 0);
}

// A photo shown by Tk, its colours answered here, read back off the screen.
TEST_F(TrueColorTest, PhotosShowTheirExactColours) {
  const std::uint8_t pixels[][3] = {{0, 0, 0}, {255, 255, 255}, {0x22, 0x27, 0x2b}, {1, 128, 254}, {200, 13, 77}};
  Raster image(Mode::RGB, 5, 1);
  for (int i = 0; i < 5; ++i) {
    for (int c = 0; c < 3; ++c) image.data()[3 * i + c] = pixels[i][c];
  }
  {
    tk::Photo photo(tk, image);
    // With no border or padding the photo's first pixel is the window's pixel 0, 0, which is where
    // the capture starts.
    tk("label", ".l", "-image", photo.name(), "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0);
    tk("pack", ".l");
    ASSERT_TRUE(testing::wait_until(tk, [&] { return tk("winfo", "ismapped", ".l").to_bool(); }));
    // Mapped does not mean drawn: Tk paints a label from an idle callback, and a capture taken
    // earlier could hold only background.
    testing::pump(tk, std::chrono::milliseconds(100));
    const Window window = Tk_WindowId(Tk_NameToWindow(tk.raw(), ".l", Tk_MainWindow(tk.raw())));
    XImage* shot = XGetImage(display, window, 0, 0, 5, 1, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    const Visual* v = DefaultVisual(display, DefaultScreen(display));
    for (int i = 0; i < 5; ++i) {
      const unsigned long p = XGetPixel(shot, i, 0);
      // The shifts rely on 8-bit channels with red on top: 0x22272b splits into 0x22, 0x27 and
      // 0x2b.
      const unsigned got[3] = {static_cast<unsigned>((p & v->red_mask) >> 16),
                               static_cast<unsigned>((p & v->green_mask) >> 8),
                               static_cast<unsigned>(p & v->blue_mask)};
      for (int c = 0; c < 3; ++c) EXPECT_EQ(got[c], pixels[i][c]) << "pixel " << i << " channel " << c;
    }
    XDestroyImage(shot);
    tk("destroy", ".l");
  }
  // The photo's colours are given back when it goes: nothing is refused.
  testing::pump(tk, std::chrono::milliseconds(100));
  XSync(display, False);
  EXPECT_EQ(error_count, 0);
}

}  // namespace
}  // namespace varnello
