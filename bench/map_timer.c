/* map_timer CLASS COMMAND [ARG...]
 * Starts COMMAND and prints the seconds from its start until a top-level
 * window whose WM_CLASS name or class is CLASS (any letter case) is mapped,
 * then ends it. Listens for the map event on the root window, so there is
 * no polling interval in the figure. Exits 1 if nothing maps within 60 s. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0; /* a window may be gone before its class is read */
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int has_class(Display *d, Window w, const char *want) {
  XClassHint hint = {0, 0};
  if (!XGetClassHint(d, w, &hint)) return 0;
  const int match = (hint.res_name && strcasecmp(hint.res_name, want) == 0) ||
                    (hint.res_class && strcasecmp(hint.res_class, want) == 0);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: map_timer CLASS COMMAND [ARG...]\n");
    return 2;
  }
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "map_timer: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);

  const double start = now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 1;
  const int fd = ConnectionNumber(d);
  while (now() - start < 60.0) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && has_class(d, ev.xmap.window, argv[1])) {
        printf("map_timer: %.6f\n", now() - start);
        status = 0;
        goto done;
      }
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    struct timeval tv = {0, 100000};
    select(fd + 1, &fds, NULL, NULL, &tv);
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "map_timer: %s ended before mapping a window\n", argv[2]);
      XCloseDisplay(d);
      return 1;
    }
  }
  fprintf(stderr, "map_timer: no window of class %s was mapped\n", argv[1]);
done:
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  return status;
}
