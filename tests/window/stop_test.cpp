// Following and stopping a long job in the real window: after two seconds the
// status line says what the job is doing; Escape or a click on the stop
// button (xdotool) ends it part-way, with nothing left behind and the inputs
// untouched; the window is idle again and the next Run works.
#include <regex>

#include "app_fixture.h"
#include "support/pdf_checks.h"

namespace sheafly::test {
namespace {

class StopWindow : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (IsSkipped()) return;
    if (run({"sh", "-c", "command -v xdotool"}).exit_code != 0) GTEST_SKIP() << "needs xdotool";
  }
  int number(const char* what, const std::string& window) {
    return std::stoi(app->tcl.eval({"winfo", what, window}));
  }
  // A real click in the middle of the Run button (a canvas item is reached
  // only after the pointer moved onto it).
  void click_run_button() {
    const std::string& b = app->run_btn->path();
    const std::string x = std::to_string(number("rootx", b) + number("width", b) / 2);
    const std::string y = std::to_string(number("rooty", b) + number("height", b) / 2);
    xdotool({"mousemove", x, y});
    xdotool({"click", "1"});
  }
};

TEST_F(StopWindow, EscapeOrTheStopButtonEndsEachJobPartWay) {
  // Photographs on many pages: long enough to be caught in every stage.
  write_pdf(inputs / "photos.pdf", photo_pages(200, 640, 480));
  struct Case {
    Mode mode;
    std::vector<std::string> files;
    bool click;                // else Escape
    const char* progress_text; // what the status line says after two seconds
  } cases[] = {
      {MODE_SPLIT, {make_pdf("thick.pdf", 12000)}, false, "ページを分割しています…  \\d+ / 12000 ページ"},
      {MODE_MERGE, {make_pdf("a.pdf", 15000), make_pdf("b.pdf", 15000)}, true,
       "ページをコピーしています…(  \\d+ / 15000 ページ)?  （[12] / 2 ファイル目）|書き出しています…|"
       "書き出したファイルを確かめています…"},
      {MODE_COMPRESS, {inputs / "photos.pdf"}, true,
       "画像を(探して|再圧縮して)います…  \\d+ / 200 (ページ|枚)"},
      {MODE_COMPRESS, {inputs / "photos.pdf"}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.mode) + (c.click ? " click" : " Escape"));
    app->_set_mode(c.mode);
    dialog_answer = c.files;
    app->_browse_files();
    ASSERT_TRUE(wait_checked());
    const FileSnapshot inputs_before(c.files);

    app->_execute();
    ASSERT_TRUE(app->processing);
    EXPECT_EQ(app->run_btn->text(), "⏹  中止");
    if (c.progress_text) {
      ASSERT_TRUE(pump_until([&] { return !app->processing || status() != "処理を開始しています…"; }));
      ASSERT_TRUE(app->processing) << "the job ended before it could be followed";
      EXPECT_TRUE(std::regex_match(status(), std::regex(c.progress_text))) << status();
      EXPECT_EQ(status_colour(), C_TEXT_DIM);
    } else {
      ASSERT_TRUE(pump_until([&] { return !app->processing || app->progress->get() > 0.05; }));
    }
    ASSERT_TRUE(app->processing) << "the job ended before it could be stopped";

    if (c.click) {
      click_run_button();
    } else {
      app->tcl.call({"focus", "-force", app->listbox});
      xdotool({"key", "Escape"});
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status(), "⏹  中止しました");
    EXPECT_EQ(status_colour(), C_ORANGE);
    EXPECT_EQ(app->progress->get(), 0.0);
    EXPECT_EQ(app->run_btn->text(), "▶  実行する");
    EXPECT_TRUE(app->run_btn->enabled());
    EXPECT_TRUE(app->clear_btn->enabled());
    EXPECT_EQ(list_dir(downloads()), std::vector<std::string>{}) << "left behind";
    EXPECT_TRUE(inputs_before.changed().empty());
    EXPECT_EQ(app->files, c.files);
  }

  // The next Run goes to its end.
  app->_set_mode(MODE_SPLIT);
  dialog_answer = {make_pdf("short.pdf", 3)};
  app->_browse_files();
  app->_execute();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status_colour(), C_GREEN) << status();
  EXPECT_EQ(list_dir(downloads()).size(), 1u);
}

}  // namespace
}  // namespace sheafly::test
