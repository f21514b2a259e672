// Inputs that are not (or no longer) regular PDF files by the time the job
// reads them: a folder, a FIFO, a symlink loop or a device named *.pdf, and a
// file deleted or replaced while the job runs. None may hang or crash; each
// ends in a message that names the file, with nothing written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fault_tools.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly::test {
namespace {

struct OddInput {
  const char* name;
  void (*make)(const std::string& path);  ///< makes the odd thing at path
  const char* message;                    ///< the whole message: the reason, the name, the system's text
};

const OddInput odd_inputs[] = {
    {"Folder", [](const std::string& p) { mkdir(p.c_str(), 0755); },
     "ファイルではなくフォルダーです: odd.pdf (Is a directory)"},
    // Opening a FIFO for reading would wait for a writer that never comes.
    {"Fifo", [](const std::string& p) { mkfifo(p.c_str(), 0644); },
     "PDF ファイルではありません: odd.pdf (not a regular file)"},
    {"SymlinkLoop",
     [](const std::string& p) {
       (void)!symlink((p + ".loop").c_str(), p.c_str());
       (void)!symlink(p.c_str(), (p + ".loop").c_str());
     },
     "ファイルを開けません: odd.pdf (Too many levels of symbolic links)"},
    // Reading it to its end would fill the memory.
    {"EndlessDevice", [](const std::string& p) { (void)!symlink("/dev/zero", p.c_str()); },
     "PDF ファイルではありません: odd.pdf (not a regular file)"},
    {"DanglingSymlink", [](const std::string& p) { (void)!symlink("/nonexistent/x.pdf", p.c_str()); },
     "ファイルが見つかりません: odd.pdf (No such file or directory)"},
    {"Deleted", [](const std::string&) {}, "ファイルが見つかりません: odd.pdf (No such file or directory)"},
};

class OddInputTest : public ::testing::TestWithParam<std::tuple<Op, OddInput>> {};

TEST_P(OddInputTest, RefusedWithAMessageAndNothingWritten) {
  const auto [op, odd] = GetParam();
  TempDir in, out;
  write_pdf(in / "good.pdf", text_pdf(2));
  const std::string bad = in / "odd.pdf";
  odd.make(bad);
  const std::vector<std::string> before = tree(in.path());
  FileSnapshot good({in / "good.pdf"});
  // Merge meets the odd file second, after a good one.
  const std::vector<std::string> inputs =
      op == Op::merge ? std::vector<std::string>{in / "good.pdf", bad} : std::vector<std::string>{bad};
  const OpOutcome r = run_op(op, inputs, out.path());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, odd.message);
  EXPECT_TRUE(tree(out.path()).empty());
  EXPECT_EQ(tree(in.path()), before);
  EXPECT_TRUE(good.changed().empty());
}

INSTANTIATE_TEST_SUITE_P(AllOperations, OddInputTest,
                         ::testing::Combine(::testing::ValuesIn(all_ops()), ::testing::ValuesIn(odd_inputs)),
                         [](const auto& info) {
                           return std::string(op_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// Merge reads its inputs one after another; the list was made earlier, and
// the second file changes after the first one has been read.
TEST(InputChangesDuringMerge, DeletedSecondFileEndsInItsName) {
  TempDir in, out;
  write_pdf(in / "a.pdf", text_pdf(2));
  write_pdf(in / "b.pdf", text_pdf(1));
  const OpOutcome r = run_op(Op::merge, {in / "a.pdf", in / "b.pdf"}, out.path(), [&](const Progress& p) {
    if (p.fraction > 0 && p.fraction < 0.5) std::remove((in / "b.pdf").c_str());
  });
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "ファイルが見つかりません: b.pdf (No such file or directory)");
  EXPECT_TRUE(tree(out.path()).empty());
}

TEST(InputChangesDuringMerge, SecondFileReplacedByTextEndsInItsName) {
  TempDir in, out;
  write_pdf(in / "a.pdf", text_pdf(2));
  write_pdf(in / "b.pdf", text_pdf(1));
  const OpOutcome r = run_op(Op::merge, {in / "a.pdf", in / "b.pdf"}, out.path(), [&](const Progress& p) {
    if (p.fraction > 0 && p.fraction < 0.5) {
      write_bytes(in / "b.new", "half a download");
      std::rename((in / "b.new").c_str(), (in / "b.pdf").c_str());
    }
  });
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "PDF ファイルではありません: b.pdf");
  EXPECT_TRUE(tree(out.path()).empty());
}

TEST(InputChangesDuringMerge, FirstFileReplacedAfterReadingChangesNothing) {
  // Each input is read whole, once: what was read is what is merged, even
  // when the file is swapped for another one halfway through the job.
  TempDir in, out;
  write_pdf(in / "a.pdf", text_pdf(2, "Alpha"));
  write_pdf(in / "b.pdf", text_pdf(1, "Beta"));
  const OpOutcome r = run_op(Op::merge, {in / "a.pdf", in / "b.pdf"}, out.path(), [&](const Progress& p) {
    if (p.fraction > 0 && p.fraction < 0.5) {
      write_pdf(in / "a.new", text_pdf(5, "Other"));
      std::rename((in / "a.new").c_str(), (in / "a.pdf").c_str());
    }
  });
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(page_count(r.outputs.at(0)), 3);
  const RunResult text = run({"pdftotext", r.outputs[0], "-"});
  EXPECT_NE(text.out.find("Alpha 2"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Other"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace sheafly::test
