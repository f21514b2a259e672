// Stopping a job part-way: stopped at a known report of each stage of each
// job, it ends with JobStopped and leaves nothing behind (no output, no
// temporary file, no split folder), the inputs untouched; the same job then
// runs to its end. The reports say what the job is doing, with its counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "op_test_util.h"
#include "operations/tasks.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly::test {
namespace {

struct Inputs {
  TempDir in;
  std::string a = in / "a.pdf", b = in / "b.pdf", photos = in / "photos.pdf", locked = in / "locked.pdf";
  Inputs() {
    write_pdf(a, text_pdf(6, "A"));
    write_pdf(b, text_pdf(5, "B"));
    write_pdf(photos, photo_pages(6, 160, 120));
    const RunResult r =
        run({"qpdf", "--encrypt", "pw", "owner", "256", "--", photos, locked});
    if (r.exit_code != 0) throw std::runtime_error(r.err);
  }
};

struct Case {
  const char* what;
  Mode mode;
  bool protect;  // the input with a password (compress: its write goes through qpdf)
  std::function<bool(const Progress&)> stop_at;
};

bool at(const Progress& p, Stage stage, int done = -1, int file = -1) {
  return p.stage == stage && (done < 0 || p.done == done) && (file < 0 || p.file == file);
}

class StopPartWay : public ::testing::TestWithParam<Case> {};

TEST_P(StopPartWay, LeavesNothingAndTheNextRunWorks) {
  const Case& c = GetParam();
  Inputs f;
  TempDir out;
  std::vector<std::string> files;
  if (c.mode == MODE_MERGE) files = {f.a, c.protect ? f.locked : f.b};
  else files = {c.mode == MODE_SPLIT ? f.a : c.protect ? f.locked : f.photos};
  const Passwords passwords = c.protect ? Passwords{{f.locked, Password("pw")}} : Passwords{};
  const FileSnapshot inputs({f.a, f.b, f.photos, f.locked});

  StopToken stop;
  std::vector<Progress> seen;
  bool reached = false;
  const ProgressCallback hook = [&](const Progress& p) {
    seen.push_back(p);
    if (!reached && c.stop_at(p)) {
      reached = true;
      stop.request();
    }
  };
  EXPECT_THROW(run_mode(c.mode, files, hook, out.path(), passwords, &stop), JobStopped);
  EXPECT_TRUE(reached) << "the job never reached the stop";
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{}) << "left behind";
  EXPECT_TRUE(inputs.changed().empty());
  // The fraction never went back and never reached 1.0.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].fraction, seen[i - 1].fraction);
  EXPECT_LT(seen.back().fraction, 1.0);

  // The same job again, to its end.
  ProgressLog log;
  const JobResult done = run_mode(c.mode, files, log.callback(), out.path(), passwords);
  EXPECT_EQ(log.values.back(), 1.0);
  EXPECT_EQ(list_dir(out.path()).size(), 1u);
  EXPECT_TRUE(inputs.changed().empty());
}

const Case CASES[] = {
    {"merge_copying_a_page", MODE_MERGE, false, [](const Progress& p) { return at(p, Stage::copying, 3, 2); }},
    {"merge_writing", MODE_MERGE, false, [](const Progress& p) { return at(p, Stage::writing); }},
    {"merge_checking", MODE_MERGE, false, [](const Progress& p) { return at(p, Stage::checking); }},
    {"merge_protected_checking", MODE_MERGE, true, [](const Progress& p) { return at(p, Stage::checking); }},
    {"split_after_a_page", MODE_SPLIT, false, [](const Progress& p) { return at(p, Stage::splitting, 3); }},
    {"compress_scanning", MODE_COMPRESS, false, [](const Progress& p) { return at(p, Stage::scanning, 2); }},
    {"compress_encoding", MODE_COMPRESS, false, [](const Progress& p) { return at(p, Stage::encoding, 2); }},
    {"compress_writing", MODE_COMPRESS, false, [](const Progress& p) { return at(p, Stage::writing); }},
    {"compress_checking", MODE_COMPRESS, false, [](const Progress& p) { return at(p, Stage::checking); }},
    // The third report of the write: inside qpdf's.
    {"compress_protected_writing", MODE_COMPRESS, true,
     [n = 0](const Progress& p) mutable { return at(p, Stage::writing) && ++n == 3; }},
};

INSTANTIATE_TEST_SUITE_P(EachStage, StopPartWay, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.what); });

// The process's threads. ThreadSanitizer's runtime starts one of its own
// with the first thread; one made and joined first has it running already.
std::size_t threads_running() {
  std::thread([] {}).join();
  return list_dir("/proc/self/task").size();
}

// A stop that comes while the workers are inside large photographs (decoding,
// encoding, comparing them): they leave their images part-way, the job ends
// with JobStopped once every worker has returned, and nothing is left behind.
TEST(StopInsideAnImage, EndsTheWorkersAndLeavesNothing) {
  TempDir in, out;
  const std::string photos = in / "photos.pdf";
  write_pdf(photos, photo_pages(3, 1200, 900));
  const FileSnapshot input({photos});
  const std::size_t threads_before = threads_running();
  StopToken stop;
  const ProgressCallback hook = [&](const Progress& p) {
    if (p.stage == Stage::encoding) stop.request();  // the next photographs are with the workers
  };
  EXPECT_THROW(compress_pdf(photos, hook, out.path(), Password(), &stop), JobStopped);
  EXPECT_EQ(threads_running(), threads_before);
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{}) << "left behind";
  EXPECT_TRUE(input.changed().empty());
}

// What each job says it is doing, in order, with its counts.
TEST(ProgressReports, SayWhatEachJobIsDoingWithCounts) {
  Inputs f;
  TempDir out;
  auto texts_of = [&](Mode mode, const std::vector<std::string>& files) {
    ProgressLog log;
    run_mode(mode, files, log.callback(), out.path());
    std::vector<std::string> texts;
    for (const Progress& p : log.reports)
      if (texts.empty() || texts.back() != progress_text(p)) texts.push_back(progress_text(p));
    return texts;
  };
  const std::vector<std::string> merge = texts_of(MODE_MERGE, {f.a, f.b});
  EXPECT_EQ(merge.front(), "ページをコピーしています…  （1 / 2 ファイル目）");
  EXPECT_NE(std::find(merge.begin(), merge.end(), "ページをコピーしています…  4 / 6 ページ  （1 / 2 ファイル目）"),
            merge.end());
  EXPECT_NE(std::find(merge.begin(), merge.end(), "ページをコピーしています…  5 / 5 ページ  （2 / 2 ファイル目）"),
            merge.end());
  EXPECT_EQ(std::vector<std::string>(merge.end() - 2, merge.end()),
            (std::vector<std::string>{"書き出しています…", "書き出したファイルを確かめています…"}));

  const std::vector<std::string> split = texts_of(MODE_SPLIT, {f.b});
  EXPECT_EQ(split, (std::vector<std::string>{"ページを分割しています…  1 / 5 ページ", "ページを分割しています…  2 / 5 ページ",
                                             "ページを分割しています…  3 / 5 ページ", "ページを分割しています…  4 / 5 ページ",
                                             "ページを分割しています…  5 / 5 ページ"}));

  const std::vector<std::string> compress = texts_of(MODE_COMPRESS, {f.photos});
  ASSERT_GE(compress.size(), 6u + 6u + 2u);
  EXPECT_EQ(compress[0], "画像を探しています…  1 / 6 ページ");
  EXPECT_EQ(compress[6], "画像を再圧縮しています…  1 / 6 枚");
  EXPECT_EQ(compress[11], "画像を再圧縮しています…  6 / 6 枚");
  EXPECT_EQ(compress[12], "書き出しています…");
  EXPECT_EQ(compress.back(), "書き出したファイルを確かめています…");
  EXPECT_EQ(progress_text(Progress{}), "処理を開始しています…");
}

}  // namespace
}  // namespace sheafly::test
