/* paint_timer X Y W H COLOURS COMMAND [ARG...]
 * Starts COMMAND (a press, say) and prints the seconds from its start until
 * the root window's rectangle X,Y,W,H shows at least COLOURS distinct
 * colours: a flat placeholder turning into a textured picture. Polls every
 * millisecond; exits 1 if nothing shows within 60 s. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Distinct 24-bit colours in the rectangle, counted up to `enough`. */
static int colours(Display *d, int x, int y, int w, int h, int enough) {
  static unsigned char seen[1 << 21];
  XImage *im = XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!im) return 0;
  memset(seen, 0, sizeof seen);
  int n = 0;
  for (int j = 0; j < h && n < enough; ++j)
    for (int i = 0; i < w && n < enough; ++i) {
      const unsigned long p = XGetPixel(im, i, j) & 0xffffff;
      if (!(seen[p >> 3] & (1u << (p & 7)))) {
        seen[p >> 3] |= (unsigned char)(1u << (p & 7));
        ++n;
      }
    }
  XDestroyImage(im);
  return n;
}

int main(int argc, char **argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: paint_timer X Y W H COLOURS COMMAND [ARG...]\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]), want = atoi(argv[5]);
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "paint_timer: cannot open the display\n");
    return 2;
  }
  if (colours(d, x, y, w, h, want) >= want) {
    fprintf(stderr, "paint_timer: the rectangle is already textured\n");
    return 2;
  }
  const double start = now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[6], argv + 6);
    _exit(127);
  }
  int status = 1;
  while (now() - start < 60.0) {
    if (colours(d, x, y, w, h, want) >= want) {
      printf("paint_timer: %.6f\n", now() - start);
      status = 0;
      break;
    }
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
  if (status) fprintf(stderr, "paint_timer: nothing painted within 60 s\n");
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  return status;
}
