// The real program on screens of 96, 144 and 192 dpi, announced by the X
// server or by the desktop's Xft.dpi: the window grows with the screen, its
// buttons lie inside it and work, and at 96 dpi it is drawn as it always was.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "palette.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "x_screen.h"

namespace sheafly::test {
namespace {

bool have(const char* program) {
  return run({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

struct ScreenCase {
  int dpi, xft_dpi;
  double factor;
};

class ScreenTest : public ::testing::TestWithParam<ScreenCase> {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xrdb", "xwd", "convert", "xdotool", "xwininfo"})
      if (!have(p)) GTEST_SKIP() << "needs " << p;
  }
};

TEST_P(ScreenTest, WindowFitsAndRunAndClearWork) {
  const ScreenCase c = GetParam();
  XScreen screen(c.dpi, c.xft_dpi);
  ASSERT_TRUE(screen.up());
  TempDir home, inputs;
  std::filesystem::create_directory(home / "Downloads");
  std::string a = inputs / "a.pdf", b = inputs / "b.pdf";
  write_pdf(a, text_pdf(1));
  write_pdf(b, text_pdf(2));
  Background app({SHEAFLY_BIN, a, b}, screen.env({{"HOME", home.path()}}));

  const int w = static_cast<int>(600 * c.factor), h = static_cast<int>(560 * c.factor);
  std::optional<std::pair<int, int>> size;
  ASSERT_TRUE(wait_for([&] { return (size = screen.window_size("Sheafly")).has_value(); }));
  EXPECT_EQ(size->first, w);
  EXPECT_EQ(size->second, h);

  // Run is the one red thing; Clear is the surface-coloured button left of it.
  Image img;
  Box run_box;
  ASSERT_TRUE(wait_for([&] {
    img = screen.shot(w, h);
    run_box = box_of(img, rgb_of(C_RUN));
    return !run_box.empty();
  })) << "the Run button was never drawn";
  Box clear_box{run_box.x0, run_box.cy(), run_box.x0, run_box.cy() + 1};
  int x = run_box.x0 - 1;
  while (x > 0 && img.at(x, run_box.cy()) != rgb_of(C_SURFACE)) --x;
  clear_box.x1 = x + 1;
  while (x > 0 && img.at(x, run_box.cy()) == rgb_of(C_SURFACE)) --x;
  clear_box.x0 = x + 1;
  ASSERT_FALSE(clear_box.empty()) << "no Clear button left of Run";
  for (const Box& box : {run_box, clear_box}) {
    EXPECT_GT(box.x0, 0);
    EXPECT_LT(box.x1, w);
    EXPECT_GT(box.y0, h / 2);
    EXPECT_LT(box.y1, h);
  }
  // The Run button keeps its proportions: 55 of 560 high.
  EXPECT_NEAR(run_box.y1 - run_box.y0, 55 * c.factor, 2);

  screen.click(run_box.cx(), run_box.cy());
  std::string merged = home / "Downloads/a_merged.pdf";
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(merged); }, 30)) << "Run did nothing";
  EXPECT_EQ(page_count(merged), 3);
  const std::uint32_t green = rgb_of(C_GREEN);
  ASSERT_TRUE(wait_for([&] { return !box_of(screen.shot(w, h), green).empty(); }))
      << "no success message";

  screen.click(clear_box.cx(), clear_box.cy());
  EXPECT_TRUE(wait_for([&] { return box_of(screen.shot(w, h), green).empty(); }))
      << "Clear left the message";
}

INSTANTIATE_TEST_SUITE_P(Dpi, ScreenTest,
                         ::testing::Values(ScreenCase{96, 0, 1.0}, ScreenCase{144, 0, 1.5},
                                           ScreenCase{192, 0, 2.0}, ScreenCase{96, 144, 1.5},
                                           ScreenCase{96, 192, 2.0}),
                         [](const auto& info) {
                           return "Screen" + std::to_string(info.param.dpi) + "XftDpi" +
                                  std::to_string(info.param.xft_dpi);
                         });

struct SmallScreenCase {
  const char* name;
  const char* size;
  int width, height, dpi;
  std::vector<std::string> args;  ///< before the one input, a.pdf
  const char* output;             ///< what Run makes of it in Downloads
  int work_height = 0;            ///< a window manager's _NET_WORKAREA, if any
};

void PrintTo(const SmallScreenCase& c, std::ostream* os) { *os << c.name; }

class SmallScreenTest : public ::testing::TestWithParam<SmallScreenCase> {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "xwd", "convert", "xdotool", "xwininfo", "xprop"})
      if (!have(p)) GTEST_SKIP() << "needs " << p;
  }
};

// A high DPI on a small screen: the window shrinks to fit the screen with a
// title bar above it, so that Run and the footer stay on the screen and work.
TEST_P(SmallScreenTest, WholeWindowFitsTheScreenAndRunWorks) {
  const SmallScreenCase c = GetParam();
  XScreen screen(c.dpi, 0, c.size);
  ASSERT_TRUE(screen.up());
  TempDir home, inputs;
  std::filesystem::create_directory(home / "Downloads");
  std::string a = inputs / "a.pdf";
  write_pdf(a, text_pdf(2));
  // As a window manager publishes the screen less a panel.
  const int area_height = c.work_height ? c.work_height : c.height;
  if (c.work_height) {
    ASSERT_EQ(run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                   "0,0," + std::to_string(c.width) + "," + std::to_string(c.work_height)},
                  screen.env())
                  .exit_code,
              0);
  }
  std::vector<std::string> argv = {SHEAFLY_BIN};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back(a);
  Background app(argv, screen.env({{"HOME", home.path()}}));

  std::optional<std::pair<int, int>> size;
  ASSERT_TRUE(wait_for([&] { return (size = screen.window_size("Sheafly")).has_value(); }));
  const double dpi_factor = c.dpi / 96.0;
  EXPECT_LE(size->first, c.width);
  EXPECT_LE(size->second + 40 * dpi_factor, area_height) << "no room for a title bar";
  // Still drawn larger than at 96 dpi, and in the window's proportions.
  EXPECT_GT(size->first, 600);
  EXPECT_NEAR(size->second * 600.0 / size->first, 560, 2);

  Image img;
  Box run_box;
  ASSERT_TRUE(wait_for([&] {
    img = screen.shot(c.width, c.height);
    run_box = box_of(img, rgb_of(C_RUN));
    return !run_box.empty();
  })) << "the Run button was never drawn";
  EXPECT_LT(run_box.y1, size->second);
  // The footer's text, below Run, on the screen.
  int footer_top = c.height, footer_bottom = 0;
  for (int y = run_box.y1; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (img.at(x, y) == rgb_of(C_TEXT_MUTED))
        footer_top = std::min(footer_top, y), footer_bottom = std::max(footer_bottom, y + 1);
  EXPECT_LT(footer_top, footer_bottom) << "no footer below Run";
  EXPECT_LT(footer_bottom, size->second) << "the footer leaves the window";

  screen.click(run_box.cx(), run_box.cy());
  EXPECT_TRUE(wait_for([&] {
    for (const auto& entry : std::filesystem::directory_iterator(home / "Downloads"))
      if (entry.path().filename().string().rfind(c.output, 0) == 0) return true;
    return false;
  }, 30)) << "Run made no " << c.output;
}

INSTANTIATE_TEST_SUITE_P(
    Small, SmallScreenTest,
    ::testing::Values(
        // One file and no mode: compress.
        SmallScreenCase{"Screen1366x768Dpi144", "1366x768", 1366, 768, 144, {}, "a_compressed.pdf"},
        SmallScreenCase{"Screen1280x720Dpi192", "1280x720", 1280, 720, 192, {"--mode", "split"},
                        "a_split_"},
        SmallScreenCase{"Screen1366x768Dpi144Panel", "1366x768", 1366, 768, 144,
                        {"--mode=compress", "--"}, "a_compressed.pdf", 700}),
    [](const auto& info) { return std::string(info.param.name); });

// The start screen at 96 dpi, pixel for pixel as the window was drawn before
// it learnt to scale (made then, with "/" as the home folder).
TEST(Screen96, StartScreenAsBefore) {
  for (const char* p : {"Xvfb", "xwd", "convert", "compare", "xwininfo"})
    if (!have(p)) GTEST_SKIP() << "needs " << p;
  XScreen screen(96, 0);
  ASSERT_TRUE(screen.up());
  TempDir out;
  Background app({SHEAFLY_BIN}, screen.env({{"HOME", "/"}, {"XDG_CONFIG_HOME", out / "none"}}));
  ASSERT_TRUE(wait_for([&] {
    return screen.window_size("Sheafly") && !box_of(screen.shot(600, 560), rgb_of(C_RUN)).empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last redraws
  screen.save(600, 560, out / "start.png");
  RunResult diff = run({"compare", "-metric", "AE", WINDOW_DATA "/start_96dpi.png", out / "start.png",
                        "null:"});
  EXPECT_EQ(diff.err, "0") << "pixels differ from " WINDOW_DATA "/start_96dpi.png";
}

}  // namespace
}  // namespace sheafly::test
