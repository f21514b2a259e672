// window-map RUNS PROGRAM...: how long each program takes from its start until
// its first top-level window is mapped. Programs run in turn, interleaved, RUNS
// times each; every one is ended once its window is up. Prints one line per
// program: "name t1 t2 ... (seconds)".
#include <X11/Xlib.h>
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

double time_to_map(Display *dpy, const char *program) {
  Window root = DefaultRootWindow(dpy);
  XSync(dpy, True);  // drop what earlier runs left behind
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl(program, program, static_cast<char *>(nullptr));
    _exit(127);
  }
  double seconds = -1;
  auto deadline = t0 + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) {
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        break;
      }
    }
    if (seconds >= 0) break;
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
  return seconds;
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
  std::vector<std::vector<double>> times(argc - 2);
  for (int r = 0; r < runs; ++r)
    for (int p = 2; p < argc; ++p) times[p - 2].push_back(time_to_map(dpy, argv[p]));
  int rc = 0;
  for (int p = 2; p < argc; ++p) {
    std::printf("%s", argv[p]);
    for (double t : times[p - 2]) {
      std::printf(" %.4f", t);
      if (t < 0) rc = 1;
    }
    std::printf("\n");
  }
  XCloseDisplay(dpy);
  return rc;
}
