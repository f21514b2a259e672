// A virtual X screen of its own for one test, at a chosen DPI (and Xft.dpi
// resource), with the real program started on it, screenshots and clicks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_tools.h"

namespace sheafly::test {

using Env = std::vector<std::pair<std::string, std::string>>;

/// A process started in the background and ended (SIGTERM) with the object.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const Env& env, int keep_fd = -1) {
    pid_ = fork();
    if (pid_ != 0) return;
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null_fd, fd);
    for (int fd = 3; fd < 256; ++fd)
      if (fd != keep_fd) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ~Background() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

/// A box of pixels, ends excluded.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

inline std::uint32_t rgb_of(const char* hex) {
  return static_cast<std::uint32_t>(std::strtoul(hex + 1, nullptr, 16));
}

/// The bounding box of every pixel of exactly `colour`.
inline Box box_of(const Image& img, std::uint32_t colour) {
  Box b{img.width, img.height, 0, 0};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y) == colour) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

class XScreen {
 public:
  /// Xvfb at `dpi`; with `xft_dpi` above 0 the Xft.dpi resource is set too.
  /// `size` is the screen's, "WIDTHxHEIGHT".
  XScreen(int dpi, int xft_dpi, const std::string& size = "2560x1600") {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                             "-screen", "0", size + "x24", "-dpi",
                                             std::to_string(dpi), "-noreset", "-nolisten", "tcp"},
                    Env{}, fds[1]);
    close(fds[1]);
    // The display number and a line break, once it is up.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    if (xft_dpi > 0)
      run({"sh", "-c", "echo \"Xft.dpi: $0\" | xrdb -nocpp -merge", std::to_string(xft_dpi)},
          env());
  }

  bool up() const { return !display_.empty(); }
  Env env(Env more = {}) const {
    more.emplace_back("DISPLAY", display_);
    return more;
  }

  /// The top-left `width` × `height` of the screen (a window with no window
  /// manager sits at 0,0).
  Image shot(int width, int height) const {
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    RunResult r = run({"sh", "-c", "xwd -root -silent | convert xwd:- -crop $0 +repage ppm:-", geometry},
                      env());
    // P6, width, height, maxval, one white space, then the pixels; "#" starts a comment.
    Image img;
    const std::string& p = r.out;
    size_t at = 0;
    int fields[4] = {};
    for (int& field : fields) {
      while (at < p.size() && (std::isspace(static_cast<unsigned char>(p[at])) || p[at] == '#'))
        at = p[at] == '#' ? p.find('\n', at) : at + 1;
      size_t start = at;
      while (at < p.size() && !std::isspace(static_cast<unsigned char>(p[at]))) ++at;
      field = &field == fields ? (p.compare(start, 2, "P6") == 0) : std::atoi(p.c_str() + start);
    }
    if (!fields[0] || at >= p.size()) return {};
    img.width = fields[1];
    img.height = fields[2];
    img.rgb.assign(p.begin() + at + 1, p.end());
    if (img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3) return {};
    return img;
  }

  /// Writes the same part of the screen as a PNG (to look at, or to compare).
  void save(int width, int height, const std::string& png) const {
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    run({"sh", "-c", "xwd -root -silent | convert xwd:- -crop $0 +repage png:\"$1\"", geometry, png},
        env());
  }

  void click(int x, int y) const {
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, env());
  }

  /// The size of the first window named `name`, once it is mapped.
  std::optional<std::pair<int, int>> window_size(const std::string& name) const {
    RunResult r = run({"xwininfo", "-name", name}, env());
    if (r.exit_code != 0) return std::nullopt;
    auto value = [&](const std::string& key) {
      size_t at = r.out.find(key);
      return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + key.size());
    };
    if (r.out.find("IsViewable") == std::string::npos) return std::nullopt;
    return std::make_pair(value("Width:"), value("Height:"));
  }

 private:
  std::optional<Background> server_;
  std::string display_;
};

/// Polls `done` every 100 ms; false after `seconds`.
template <class Pred>
bool wait_for(Pred done, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace sheafly::test
