// Run: the request rules, the busy state, each mode from end to end, failures,
// and what the window takes while a task runs.
#include <algorithm>
#include <cstdio>
#include <regex>

#include "app_fixture.h"
#include "operations/operations.h"
#include "support/pdf_checks.h"

namespace sheafly::test {
namespace {

const char* const SAVED = "  （ダウンロードフォルダに保存しました）";

class TaskTest : public AppTest {
 protected:
  void add(const std::vector<std::string>& paths) {
    dialog_answer = paths;
    app->_browse_files();
    ASSERT_TRUE(wait_checked());
  }
  void expect_idle() {
    EXPECT_FALSE(app->processing);
    EXPECT_TRUE(app->run_btn->enabled());
    EXPECT_EQ(app->run_btn->text(), "▶  実行する");
    EXPECT_TRUE(app->clear_btn->enabled());
  }
};

TEST_F(TaskTest, RequestRules) {
  std::string a = make_pdf("a.pdf"), b = make_pdf("b.pdf");
  struct Case {
    Mode mode;
    std::vector<std::string> files;
    std::string warning;
  } cases[] = {
      {MODE_MERGE, {}, "⚠  ファイルを追加してください。"},
      {MODE_SPLIT, {}, "⚠  ファイルを追加してください。"},
      {MODE_MERGE, {a}, "⚠  結合には 2 つ以上のファイルが必要です。"},
      {MODE_SPLIT, {a, b}, "⚠  分割は 1 つのファイルを選択してください。"},
      {MODE_COMPRESS, {a, b}, "⚠  軽量化は 1 つのファイルを選択してください。"},
  };
  for (const auto& c : cases) {
    app->_set_mode(c.mode);
    add(c.files);
    app->progress->set(0.4);
    app->_execute();
    EXPECT_EQ(status(), c.warning);
    EXPECT_EQ(status_colour(), C_ORANGE);
    EXPECT_EQ(app->progress->get(), 0.4);  // nothing else happens
    expect_idle();
  }
  EXPECT_TRUE(list_dir(downloads()).empty());
}

TEST_F(TaskTest, MergeFromStartToEnd) {
  std::vector<std::string> in = {make_pdf("a.pdf", 2), make_pdf("b.pdf", 1), make_pdf("c.pdf", 3)};
  add(in);
  app->_execute();

  // Busy: Run is the stop button, a second Run and the dialog are refused,
  // Clear is disabled. The press that follows a Run at once (a double click)
  // stops nothing.
  EXPECT_TRUE(app->processing);
  EXPECT_TRUE(app->run_btn->enabled());
  EXPECT_EQ(app->run_btn->text(), "⏹  中止");
  EXPECT_FALSE(app->clear_btn->enabled());
  EXPECT_EQ(status(), "処理を開始しています…");
  EXPECT_EQ(status_colour(), C_TEXT_DIM);
  EXPECT_EQ(app->progress->get(), 0.0);
  app->_execute();
  app->run_btn->invoke();
  EXPECT_FALSE(app->job_stop->requested());
  app->_browse_files();
  EXPECT_EQ(dialog_calls, 1);

  // Progress arrives in order, each report on its own, before the outcome.
  std::vector<double> seen;
  bool outcome_after_progress = false;
  ASSERT_TRUE(pump_until([&] {
    double v = app->progress->get();
    if (app->processing && (seen.empty() || seen.back() != v) && v > 0) seen.push_back(v);
    if (!app->processing) outcome_after_progress = !seen.empty() && seen.back() == 1.0;
    return !app->processing;
  }));
  EXPECT_EQ(seen, (std::vector<double>{0.3, 0.6, 0.9, 1.0}));
  EXPECT_TRUE(outcome_after_progress);

  std::string out = downloads() + "/a_merged.pdf";
  EXPECT_EQ(status(), "✅  結合完了 → a_merged.pdf (" + format_size(file_size_of(out)) + ")" + SAVED);
  EXPECT_EQ(status_colour(), C_GREEN);
  EXPECT_EQ(app->progress->get(), 1.0);
  EXPECT_EQ(app->progress->bar_color(), C_GREEN);
  expect_idle();
  EXPECT_EQ(page_count(out), 6);
  EXPECT_EQ(app->files, in);  // the list stays

  // Again: the next free name. Three seconds after the first success the bar
  // turns back to the accent colour, though a new task has run meanwhile.
  app->_execute();
  ASSERT_TRUE(wait_idle());
  EXPECT_NE(status().find("a_merged_1.pdf"), std::string::npos);
  EXPECT_TRUE(pump_until([&] { return app->progress->bar_color() == C_ACCENT; }, 3.5));
  EXPECT_EQ(app->progress->get(), 1.0);
}

TEST_F(TaskTest, SplitFromStartToEnd) {
  app->mode_btns[1].second->invoke();
  add({make_pdf("report.pdf", 3)});
  app->_execute();
  ASSERT_TRUE(wait_idle());
  auto entries = list_dir(downloads());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::regex_match(entries[0], std::regex("report_split_\\d{8}_\\d{6}")));
  EXPECT_EQ(status(), "✅  分割完了 → " + entries[0] + "/  (3 ページ)" + SAVED);
  EXPECT_EQ(status_colour(), C_GREEN);
  EXPECT_EQ(list_dir(downloads() + "/" + entries[0]),
            (std::vector<std::string>{"report_page0001.pdf", "report_page0002.pdf",
                                      "report_page0003.pdf"}));
  expect_idle();
}

TEST_F(TaskTest, CompressFromStartToEnd) {
  app->_set_mode(MODE_COMPRESS);
  std::string in = make_pdf("in.pdf", 2);
  add({in});
  app->_execute();
  ASSERT_TRUE(wait_idle());
  std::string out = downloads() + "/in_compressed.pdf";
  ASSERT_TRUE(std::filesystem::exists(out));
  std::string sizes = format_size(file_size_of(in)) + " → " + format_size(file_size_of(out));
  EXPECT_TRUE(std::regex_match(status(), std::regex("✅  軽量化完了  " + sizes +
                                                    "  \\([-+]\\d+\\.\\d%\\)" + SAVED)))
      << status();
  EXPECT_EQ(status_colour(), C_GREEN);
  EXPECT_EQ(qpdf_check(out).exit_code, 0);
}

TEST_F(TaskTest, FailureShowsRedAndLeavesTheWindowReady) {
  app->_set_mode(MODE_SPLIT);
  std::string gone = make_pdf("gone.pdf");
  add({gone});
  std::filesystem::remove(gone);
  app->progress->set(0.7);
  app->_execute();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status().rfind("❌  エラー: ", 0), 0u) << status();
  EXPECT_GT(status().size(), std::string("❌  エラー: ").size());
  EXPECT_EQ(status_colour(), C_RED);
  EXPECT_EQ(app->progress->get(), 0.0);
  expect_idle();

  // Ready for the next Run.
  app->_clear_files();
  add({make_pdf("ok.pdf", 2)});
  app->_execute();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status_colour(), C_GREEN);
}

TEST_F(TaskTest, OutcomeTextsAndProgressClamp) {
  app->processing = true;
  app->_on_error("line one\nline two");
  EXPECT_EQ(status(), "❌  エラー: line one\nline two");
  SheaflyApp::_set_progress_safe(*app->poster, app.get(), Progress{1.7});
  ASSERT_TRUE(pump_until([&] { return app->progress->get() == 1.0; }, 2));
  app->_on_success("✅  x");
  EXPECT_EQ(status(), std::string("✅  x") + SAVED);
}

TEST_F(TaskTest, ModeSwitchAndDropDuringATask) {
  std::vector<std::string> in = {make_pdf("a.pdf", 3), make_pdf("b.pdf", 3)};
  add(in);
  app->_execute();
  ASSERT_TRUE(app->processing);
  // Handled before any posted report can run: the task keeps its own copy.
  app->mode_btns[2].second->invoke();
  EXPECT_EQ(app->current_mode, MODE_COMPRESS);
  EXPECT_TRUE(app->files.empty());
  EXPECT_EQ(app->progress->get(), 0.0);
  EXPECT_EQ(status(), "");
  EXPECT_TRUE(app->processing);

  std::string dropped = make_pdf("dropped.pdf");
  app->_on_drop(tcl::list_of({dropped}).str());
  EXPECT_EQ(app->files, std::vector<std::string>{dropped});
  EXPECT_EQ(status(), "1 ファイル準備完了");

  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status().rfind("✅  結合完了 → a_merged.pdf (", 0), 0u) << status();
  EXPECT_EQ(page_count(downloads() + "/a_merged.pdf"), 6);
  EXPECT_EQ(app->files, std::vector<std::string>{dropped});
  EXPECT_EQ(app->current_mode, MODE_COMPRESS);
}

// The application destroyed while a job runs (run this under AddressSanitizer
// to see a stray touch): the worker goes on to its end without reaching into
// it, and nothing it posts afterwards runs.
TEST_F(TaskTest, DestroyedWhileAJobRunsIsLeftAlone) {
  app->_set_mode(MODE_SPLIT);
  add({make_pdf("thick.pdf", 5000)});
  app->_execute();
  ASSERT_TRUE(pump_until([&] { return app->progress->get() > 0; }));
  std::weak_ptr<tcl::Poster> poster = app->poster;
  app.reset();
  // The event loop keeps turning, as in a program that lives on.
  EXPECT_TRUE(pump_until([&] { return poster.expired(); }, 300)) << "the worker never ended";
  pump_until([] { return false; }, 0.1);
}

// Long jobs run beside a live window: a 2 ms timer keeps ticking all through
// them and every progress report is shown, in order. How long the longest
// pause between ticks is depends on the machine; bench/window-gap measures it
// at these sizes, the test only prints it.
TEST_F(TaskTest, LongJobsLeaveTheEventLoopTurning) {
  PdfSpec photos;
  for (int i = 0; i < 200; ++i) {
    ImageSpec image{120, 120};
    image.seed = static_cast<unsigned>(i + 1);
    photos.images.push_back(image);
  }
  for (int p = 0; p < 20; ++p) {
    photos.pages.push_back({});
    for (int k = 0; k < 10; ++k) photos.pages.back().images.push_back({p * 10 + k});
  }
  write_pdf(inputs / "photos.pdf", photos);
  write_pdf(inputs / "thick.pdf", text_pdf(10000));
  struct Case {
    Mode mode;
    std::string file;
    std::size_t at_least_reports;
  } cases[] = {
      {MODE_SPLIT, inputs / "thick.pdf", 10000},
      {MODE_COMPRESS, inputs / "photos.pdf", 20 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(label(c.mode));
    app->_set_mode(c.mode);
    add({c.file});

    // A ticking timer, as a clock in the window would be.
    using Clock = std::chrono::steady_clock;
    struct Ticker {
      bool on = true;
      int ticks = 0;
      Clock::time_point last = Clock::now();
      double longest = 0;
    };
    auto ticker = std::make_shared<Ticker>();
    std::function<void()> arm = [&, ticker] {
      app->tcl.after(2, [&arm, ticker] {
        if (!ticker->on) return;
        auto now = Clock::now();
        ticker->longest = std::max(ticker->longest, std::chrono::duration<double>(now - ticker->last).count());
        ticker->last = now;
        ++ticker->ticks;
        arm();
      });
    };
    std::vector<double> seen;
    int ticks_mid_job = 0;
    arm();
    app->_execute();
    // Counted from here: a job run in _execute itself would be over already.
    ticker->last = Clock::now();
    ticker->ticks = 0;
    ASSERT_TRUE(pump_until(
        [&] {
          const double v = app->progress->get();
          if (app->processing && v > 0 && (seen.empty() || seen.back() != v)) {
            seen.push_back(v);
            if (v > 0.25 && v < 0.75) ticks_mid_job = ticker->ticks;
          }
          return !app->processing;
        },
        300));
    const int ticks_during_job = ticker->ticks;
    ticker->on = false;

    EXPECT_EQ(status_colour(), C_GREEN) << status();
    ASSERT_GE(seen.size(), c.at_least_reports);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
                std::adjacent_find(seen.begin(), seen.end()) == seen.end())
        << "progress went backwards";
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_GT(ticks_mid_job, 0) << "no tick before three quarters of the job were done";
    std::printf("%s: %zu progress reports, %d ticks, longest pause %.1f ms\n", label(c.mode).c_str(),
                seen.size(), ticks_during_job, ticker->longest * 1000);
    pump_until([] { return false; }, 0.05);  // the last tick, which arms no other
  }
}

}  // namespace
}  // namespace sheafly::test
