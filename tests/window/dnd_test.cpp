// A real drag and drop under X: a GTK 3 source, moved by xdotool, onto the
// drop area. Names with spaces, braces, Japanese text and an ideographic space
// must all arrive as they are.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "app_fixture.h"

namespace sheafly::test {
namespace {

bool have(const char* program) {
  return run({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

TEST_F(AppTest, RealDragAndDropFromGtk) {
  if (!app->DND_AVAILABLE) GTEST_SKIP() << "tkdnd is not installed";
  if (!have("xdotool") || !have("/usr/bin/python3")) GTEST_SKIP() << "needs xdotool and python3";

  std::vector<std::string> names = {"plain.pdf", "with space.pdf", "brace {x} }y{.pdf",
                                    "日本語の書類.pdf", "全角　スペース.pdf", "%41 [$x];.pdf", "絵文字📄😀.pdf"};
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(make_pdf(n));
  std::string skipped = inputs / "notes.txt";
  write_bytes(skipped, "x");

  std::string ready = home / "source-ready";
  pid_t source = fork();
  ASSERT_GE(source, 0);
  if (source == 0) {
    std::vector<std::string> args = {"/usr/bin/python3", DRAG_SOURCE, "700", "100", ready};
    args.insert(args.end(), paths.begin(), paths.end());
    args.push_back(skipped);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(ready); }, 20))
      << "the GTK drag source did not come up";

  // Where the drop area is on screen.
  app->tcl.call({"update"});
  int tx = std::stoi(app->tcl.eval({"winfo", "rootx", app->drop_frame})) + 150;
  int ty = std::stoi(app->tcl.eval({"winfo", "rooty", app->drop_frame})) + 80;

  std::atomic<bool> moved{false};
  bool saw_highlight = false;
  // Where the source is, wherever a window manager put it.
  int sx = 800, sy = 200;
  auto found = run({"xdotool", "search", "--name", "^drag source$"});
  if (found.exit_code == 0) {
    std::string id = found.out.substr(0, found.out.find('\n'));
    auto geo = run({"xdotool", "getwindowgeometry", "--shell", id});
    auto value = [&](const std::string& key) {
      size_t at = geo.out.find(key + "=");
      return at == std::string::npos ? -1 : std::atoi(geo.out.c_str() + at + key.size() + 1);
    };
    if (value("X") >= 0 && value("Y") >= 0) {
      sx = value("X") + 100;
      sy = value("Y") + 100;
    }
  }

  std::thread mouse([&] {
    std::vector<std::string> cmd = {"xdotool", "mousemove", std::to_string(sx), std::to_string(sy),
                                    "sleep", "0.3", "mousedown", "1"};
    for (int i = 1; i <= 12; ++i) {  // a drag starts only after some motion
      cmd.insert(cmd.end(), {"mousemove", std::to_string(sx + (tx - sx) * i / 12),
                             std::to_string(sy + (ty - sy) * i / 12), "sleep", "0.1"});
    }
    cmd.insert(cmd.end(), {"mousemove", std::to_string(tx + 5), std::to_string(ty + 5), "sleep",
                           "0.5", "mouseup", "1"});
    run(cmd);
    moved = true;
  });
  bool arrived = pump_until([&] {
    if (app->tcl.eval({app->drop_frame, "cget", "-highlightbackground"}) == C_BORDER_HI)
      saw_highlight = true;
    return !app->files.empty();
  }, 30);
  mouse.join();
  pump_until([] { return false; }, 0.3);
  int status_code = 0;
  kill(source, SIGTERM);
  waitpid(source, &status_code, 0);

  ASSERT_TRUE(arrived) << "nothing was dropped";
  // Order follows the drop data's reading (braced elements first); the names
  // themselves must be exact.
  std::vector<std::string> got = app->files;
  std::sort(got.begin(), got.end());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(got, paths);
  EXPECT_TRUE(saw_highlight);
  EXPECT_EQ(app->tcl.eval({app->drop_frame, "cget", "-highlightbackground"}), C_BORDER);
  // notes.txt was passed over.
  EXPECT_EQ(status(), std::to_string(paths.size()) +
                          " ファイル準備完了 ・ 1 件は見つからないか PDF ではないため無視しました");
}

}  // namespace
}  // namespace sheafly::test
