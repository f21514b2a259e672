// window-map RUNS PROGRAM[@X,Y=RRGGBB]...: how long each program takes from its
// start until its first top-level window is mapped. With @X,Y=RRGGBB it also
// times how long until the window's pixel at X,Y has that colour: the moment
// its contents are drawn, not just its background. Programs run in turn,
// interleaved, RUNS times each; every one is ended once its window is up (and
// drawn). Prints one line per program, "name t1 t2 ..." (seconds), and for a
// program with a pixel to watch a second one, "name@ready t1 t2 ...".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  std::string program;
  bool has_pixel = false;
  int x = 0, y = 0;
  unsigned long rgb = 0;
};

Watch parse_watch(const std::string &arg) {
  Watch w{arg};
  auto at = arg.rfind('@');
  if (at == std::string::npos) return w;
  unsigned rgb = 0;
  if (std::sscanf(arg.c_str() + at + 1, "%d,%d=%6x", &w.x, &w.y, &rgb) == 3) {
    w.program = arg.substr(0, at);
    w.has_pixel = true;
    w.rgb = rgb;
  }
  return w;
}

unsigned long pixel_rgb(Display *dpy, Window win, int x, int y) {
  XImage *img = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return ~0ul;
  unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;  // TrueColor, 8 bits a channel
  XDestroyImage(img);
  return p;
}

struct Times {
  double mapped = -1, ready = -1;
};

Times time_to_map(Display *dpy, const Watch &watch) {
  const char *program = watch.program.c_str();
  Window root = DefaultRootWindow(dpy);
  XSync(dpy, True);  // drop what earlier runs left behind
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl(program, program, static_cast<char *>(nullptr));
    _exit(127);
  }
  Times t;
  Window mapped_window = 0;
  auto seconds_since_start = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  auto deadline = t0 + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    while (t.mapped < 0 && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) {
        t.mapped = seconds_since_start();
        mapped_window = ev.xmap.window;
      }
    }
    if (t.mapped >= 0 && watch.has_pixel &&
        pixel_rgb(dpy, mapped_window, watch.x, watch.y) == watch.rgb)
      t.ready = seconds_since_start();
    if (t.mapped >= 0 && (!watch.has_pixel || t.ready >= 0)) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {  // died before mapping
      pid = -1;
      break;
    }
    usleep(200);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window-map RUNS PROGRAM...\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "window-map: no display\n");
    return 1;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  std::vector<Watch> watches;
  for (int p = 2; p < argc; ++p) watches.push_back(parse_watch(argv[p]));
  std::vector<std::vector<Times>> times(watches.size());
  for (int r = 0; r < runs; ++r)
    for (size_t p = 0; p < watches.size(); ++p) times[p].push_back(time_to_map(dpy, watches[p]));
  int rc = 0;
  auto print_line = [&](const std::string &name, const std::vector<Times> &ts, bool ready) {
    std::printf("%s", name.c_str());
    for (const Times &t : ts) {
      double v = ready ? t.ready : t.mapped;
      std::printf(" %.4f", v);
      if (v < 0) rc = 1;
    }
    std::printf("\n");
  };
  for (size_t p = 0; p < watches.size(); ++p) {
    print_line(watches[p].program, times[p], false);
    if (watches[p].has_pixel) print_line(watches[p].program + "@ready", times[p], true);
  }
  XCloseDisplay(dpy);
  return rc;
}
