// Following and stopping a long job in the real window: after two seconds the
// status line says what the job is doing; Escape or a click on the stop
// button (xdotool) ends it part-way, with nothing left behind and the inputs
// untouched; the window is idle again and the next Run works.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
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
  // Each job must still run when it is followed and stopped. A fast machine
  // gets further in a given input, so a job found more than half done, or
  // past the stage the case follows, is tried again on a longer input, up to
  // 64 times the first one. The photo book is made again only for another
  // length.
  int photo_book_scale = 0;
  const auto photo_book = [&](int scale) {
    if (scale != photo_book_scale) {
      PdfSpec book = photo_pages(400 * scale, 640, 480);
      for (ImageSpec& photo : book.images) photo.filter = Filter::dct;  // quick to make
      write_pdf(inputs / "photos.pdf", book);
      photo_book_scale = scale;
    }
    return std::vector<std::string>{inputs / "photos.pdf"};
  };
  const char* const IMAGE_STAGE = "画像を(探して|再圧縮して)います…  \\d+ / \\d+ (ページ|枚)";
  struct Case {
    Mode mode;
    std::function<std::vector<std::string>(int scale)> make_inputs;
    bool click;                // else Escape
    const char* progress_text; // what the status line says after two seconds, in the stage stopped
  } cases[] = {
      {MODE_SPLIT, [&](int scale) { return std::vector<std::string>{make_pdf("thick.pdf", 12000 * scale)}; },
       false, "ページを分割しています…  \\d+ / \\d+ ページ"},
      {MODE_MERGE,
       [&](int scale) {
         return std::vector<std::string>{make_pdf("a.pdf", 16000 * scale), make_pdf("b.pdf", 16000 * scale)};
       },
       true,
       "ページをコピーしています…(  \\d+ / \\d+ ページ)?  （[12] / 2 ファイル目）|書き出しています…|"
       "書き出したファイルを確かめています…"},
      // Photographs on many pages: long enough to be caught re-encoding them.
      {MODE_COMPRESS, photo_book, true, IMAGE_STAGE},
      {MODE_COMPRESS, photo_book, false, IMAGE_STAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.mode) + (c.click ? " click" : " Escape"));
    app->_set_mode(c.mode);
    std::vector<std::string> files;
    std::optional<FileSnapshot> inputs_before;
    bool caught_running = false;
    for (int scale = std::max(1, c.mode == MODE_COMPRESS ? photo_book_scale : 1); scale <= 64 && !caught_running;) {
      files = c.make_inputs(scale);
      dialog_answer = files;
      app->_browse_files();
      ASSERT_TRUE(wait_checked());
      inputs_before.emplace(files);

      app->_execute();
      ASSERT_TRUE(app->processing);
      EXPECT_EQ(app->run_btn->text(), "⏹  中止");
      ASSERT_TRUE(pump_until([&] { return !app->processing || status() != "処理を開始しています…"; }));
      // Caught in the stage the case follows, with more than half of the work
      // ahead, so that the stop cannot lose a race with the job's end.
      caught_running = app->processing && app->progress->get() < 0.5 &&
                       std::regex_match(status(), std::regex(c.progress_text));
      if (!caught_running) {
        // Too short to be followed: stop it, clear what it left and the list,
        // and try an input long enough to be caught at a quarter of the way.
        const double done = app->processing ? app->progress->get() : 1.0;
        if (app->processing) app->_stop_task();
        ASSERT_TRUE(wait_idle(120));
        for (const std::string& name : list_dir(downloads())) std::filesystem::remove_all(downloads() + "/" + name);
        app->_clear_files();
        scale *= std::max(2, static_cast<int>(std::ceil(done / 0.25)));
      }
    }
    ASSERT_TRUE(caught_running) << "the job was more than half done before it could be followed, even on the longest input";
    EXPECT_EQ(status_colour(), C_TEXT_DIM);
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
    EXPECT_TRUE(inputs_before->changed().empty());
    EXPECT_EQ(app->files, files);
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
