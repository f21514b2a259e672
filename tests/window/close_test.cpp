// The real program, closed by the window manager's close request while a task
// runs: it ends at once, cleanly, and leaves nothing in the output folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>

#include "app_fixture.h"

namespace sheafly::test {
namespace {

int thread_count(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

bool xdo(const std::vector<std::string>& args) {
  std::vector<std::string> cmd = {"xdotool"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return run(cmd).exit_code == 0;
}

struct CloseCase {
  const char* what;
  const char* mode;  ///< the mode the program starts in (--mode), as the file manager's actions start it
  std::function<std::vector<std::string>(const TempDir&)> make_inputs;
  std::size_t files_of_whole_job;  ///< what the job writes when it runs to its end
};

// Enough pages that splitting them takes several seconds.
constexpr int SPLIT_PAGES = 10000;

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

class CloseWindow : public ::testing::TestWithParam<CloseCase> {};

// Runs the job from the real window as a person would (started in the job's
// mode as the file manager starts it, file dialog, Run), closes the window
// while the job runs, and expects the program gone at once, without a
// temporary file left in the output folder.
TEST_P(CloseWindow, DuringATaskEndsAtOnce) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  if (run({"sh", "-c", "command -v xdotool"}).exit_code != 0) GTEST_SKIP() << "needs xdotool";

  TempDir home, inputs;
  std::filesystem::create_directory(home / "Downloads");
  const std::vector<std::string> files = GetParam().make_inputs(inputs);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home.path().c_str(), 1);
    execl(SHEAFLY_BIN, SHEAFLY_BIN, "--mode", GetParam().mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Whatever happens to the test, the program does not outlive it.
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  auto wait_exit = [&](double seconds, int& status) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) return reaper.reaped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  // The first window matching an xdotool search ("" when none shows up in time).
  auto find_window = [](const std::vector<std::string>& search, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> cmd = {"xdotool", "search"};
    cmd.insert(cmd.end(), search.begin(), search.end());
    do {
      auto r = run(cmd);
      if (r.exit_code == 0) return r.out.substr(0, r.out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return std::string();
  };
  // Tk's own open dialog, found by its class: xdotool cannot match a Japanese title.
  const std::vector<std::string> DIALOG = {"--onlyvisible", "--class", "TkFDialog"};
  std::string window = find_window({"--name", "^Sheafly$"}, 20);
  ASSERT_FALSE(window.empty()) << "the window did not appear";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Points inside the window, wherever a window manager put it.
  auto click = [&](int x, int y) {
    return xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "sleep", "0.2",
                "click", "1"});
  };
  // Pick the files in the open dialog as a person would, then press Run.
  ASSERT_TRUE(click(300, 300));
  ASSERT_FALSE(find_window(DIALOG, 20).empty()) << "no open dialog";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string typed;
  for (const auto& f : files) typed += (typed.empty() ? "" : " ") + f;
  ASSERT_TRUE(xdo({"type", "--delay", "2", typed}));
  ASSERT_TRUE(xdo({"key", "Return"}));
  for (int i = 0; i < 200 && !find_window(DIALOG, 0).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int idle_threads = thread_count(pid);
  ASSERT_TRUE(click(400, 490));
  for (int i = 0; i < 500 && thread_count(pid) == idle_threads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(thread_count(pid), idle_threads) << "no task started";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_GT(thread_count(pid), idle_threads) << "the task ended too soon";

  ASSERT_EQ(run({"/usr/bin/python3", CLOSE_WINDOW, window}).exit_code, 0);
  int status = 0;
  ASSERT_TRUE(wait_exit(10, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Nothing half-written: merge and compress outputs appear whole or not at
  // all; split keeps the page files it finished, each one whole.
  std::size_t written = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "Downloads")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".sheafly-"), std::string::npos) << "temporary file left: " << name;
    if (entry.is_regular_file()) {
      ++written;
      EXPECT_NE(name.find("_page"), std::string::npos) << "output of an unfinished job: " << name;
      const std::string bytes = read_bytes(entry.path().string());
      EXPECT_EQ(bytes.substr(0, 5), "%PDF-") << name;
      EXPECT_NE(bytes.find("%%EOF", bytes.size() > 16 ? bytes.size() - 16 : 0), std::string::npos)
          << "cut short: " << name;
    }
  }
  // The program ended at once, not when the job was done.
  EXPECT_LT(written, GetParam().files_of_whole_job) << "the job ran to its end first";
}

INSTANTIATE_TEST_SUITE_P(
    LongJobs, CloseWindow,
    ::testing::Values(
        // Large enough that merging them takes several seconds.
        CloseCase{"merge", "merge",
                  [](const TempDir& in) {
                    std::vector<std::string> big = {in / "one.pdf", in / "two.pdf", in / "three.pdf"};
                    for (const auto& p : big) write_pdf(p, text_pdf(20000));
                    return big;
                  },
                  1},
        CloseCase{"split", "split",
                  [](const TempDir& in) {
                    write_pdf(in / "thick.pdf", text_pdf(SPLIT_PAGES));
                    return std::vector<std::string>{in / "thick.pdf"};
                  },
                  SPLIT_PAGES}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace sheafly::test
