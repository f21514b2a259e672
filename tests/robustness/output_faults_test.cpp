// Faults on the way out: a folder that cannot be written, a disk that fills up
// during the save, and an output name that another program takes while the job
// runs. Each ends in a clear message (or a free name), with no temporary or
// partial file left, nothing overwritten and the inputs unchanged.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "fault_tools.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly::test {
namespace {

class OutputFault : public ::testing::TestWithParam<Op> {
 protected:
  std::vector<std::string> inputs() {
    return {in / "first.pdf", in / "second.pdf"};
  }
  void write_inputs(int kib_per_page, int pages) {
    write_heavy_pdf(in / "first.pdf", pages, kib_per_page);
    write_heavy_pdf(in / "second.pdf", pages, kib_per_page);
  }
  // Three pages that each need about 60 KiB in any output: compress turns
  // noise into JPEG at about a sixth of its raw size, so it gets more.
  void write_large_inputs() { write_inputs(GetParam() == Op::compress ? 400 : 60, 3); }
  // Split keeps the page files written before a failure; each must be whole.
  void expect_only_whole_pages(const std::string& out_dir) {
    for (const std::string& path : tree(out_dir)) {
      if (path.size() < 4 || path.substr(path.size() - 4) != ".pdf") continue;
      EXPECT_EQ(GetParam(), Op::split) << "left behind: " << path;
      EXPECT_EQ(page_count(out_dir + "/" + path), 1) << path;
      EXPECT_EQ(qpdf_check(out_dir + "/" + path).exit_code, 0) << path;
    }
  }
  // The message leads with the reason and names the user's output that could
  // not be saved (or, for a file of the job's own beside it, the folder),
  // then the system's text; never the temporary file it was written to.
  void expect_names_the_output(const std::string& error, const std::string& reason, const std::string& folder,
                               const std::string& system_text) {
    static const char* const outputs[] = {"first_merged.pdf (", "first_page000", "first_compressed.pdf ("};
    const std::string lead = reason + ": ";
    ASSERT_EQ(error.rfind(lead, 0), 0u) << error;
    const std::string named = error.substr(lead.size());
    EXPECT_TRUE(named.rfind(outputs[static_cast<int>(GetParam())], 0) == 0 || named.rfind(folder + " (", 0) == 0)
        << error;
    EXPECT_EQ(error.substr(error.size() - system_text.size() - 1), system_text + ")") << error;
    EXPECT_EQ(error.find(".sheafly-"), std::string::npos) << error;
    EXPECT_EQ(error.find(".part"), std::string::npos) << error;
  }
  // A failure to write is no damage in an input: nothing is read again.
  void expect_each_input_read_once(OpenCounter& opens) {
    EXPECT_EQ(opens.opens(0), 1) << "the first input was opened again";
    EXPECT_LE(opens.opens(1), GetParam() == Op::merge ? 1 : 0);
  }
  TempDir in, root;
};

TEST_P(OutputFault, ReadOnlyFolderFailsWithTheSystemsMessage) {
  write_inputs(8, 2);
  FileSnapshot before(inputs());
  // Root ignores permission bits, so the folder is a read-only mount. Where
  // mounting is not allowed, a folder below a regular file is the fallback.
  Tmpfs ro(root / "ro", "size=1m", true);
  std::string out_dir = root / "ro";
  if (!ro.mounted()) {
    std::fprintf(stderr, "no tmpfs (%s): using a folder below a regular file\n", ro.why_not().c_str());
    write_bytes(root / "file", "x");
    out_dir = root / "file/out";
  }
  const OpOutcome r = run_op(GetParam(), inputs(), out_dir);
  ASSERT_TRUE(r.error) << "wrote " << (r.outputs.empty() ? "" : r.outputs[0]);
  if (ro.mounted()) {
    EXPECT_EQ(*r.error, "出力フォルダーに書き込めません: " + out_dir + " (Read-only file system)");
    EXPECT_TRUE(tree(out_dir).empty());
  } else {
    EXPECT_EQ(*r.error, "出力フォルダーに書き込めません: " + out_dir + " (Not a directory)");
  }
  EXPECT_TRUE(before.changed().empty());
}

TEST_P(OutputFault, FullDiskLeavesNoPartialFile) {
  Tmpfs small(root / "small", "size=96k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why_not();
  write_large_inputs();  // every output needs well over 96 KiB; a single split page does not
  FileSnapshot before(inputs());
  OpenCounter opens(inputs());
  const OpOutcome r = run_op(GetParam(), inputs(), root / "small");
  ASSERT_TRUE(r.error) << "an output of over 96 KiB fitted into 96 KiB?";
  expect_names_the_output(*r.error, "ディスクの空き容量が足りません", root / "small", "No space left on device");
  expect_each_input_read_once(opens);
  EXPECT_TRUE(temporaries(root / "small").empty());
  expect_only_whole_pages(root / "small");
  EXPECT_TRUE(before.changed().empty());
}

// The same through the file-size limit, for machines that cannot mount: the
// write fails with EFBIG (SIGXFSZ ignored, as a desktop session may not).
TEST_P(OutputFault, FileSizeLimitLeavesNoPartialFile) {
  write_large_inputs();
  FileSnapshot before(inputs());
  const std::string out_dir = root / "out";
  mkdir(out_dir.c_str(), 0755);
  OpenCounter opens(inputs());
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{32 * 1024, 32 * 1024};  // below any single output file
    setrlimit(RLIMIT_FSIZE, &limit);
    const OpOutcome r = run_op(GetParam(), inputs(), out_dir);
    const std::string report = r.error ? *r.error : "succeeded";
    if (write(pipe_fds[1], report.data(), report.size()) < 0) _exit(3);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the operation died (signal " << WTERMSIG(status) << ")";
  EXPECT_NE(report, "succeeded");
  expect_names_the_output(report, "ファイルを保存できません", out_dir, "File too large");
  expect_each_input_read_once(opens);
  // Not even split's page folder stays when no page file could be written.
  EXPECT_EQ(tree(out_dir), std::vector<std::string>{});
  EXPECT_TRUE(before.changed().empty());
}

INSTANTIATE_TEST_SUITE_P(AllOperations, OutputFault, ::testing::ValuesIn(all_ops()),
                         [](const auto& info) { return std::string(op_name(info.param)); });

// Another program takes the output name after the job chose it: the output
// moves on to the next free name and the newcomer stays as it is.
struct Intruder {
  const char* name;
  void (*make)(const std::string& path);
};

class NameTakenDuringRun : public ::testing::TestWithParam<std::tuple<Op, Intruder>> {};

TEST_P(NameTakenDuringRun, MovesToTheNextFreeName) {
  const auto [op, intruder] = GetParam();
  TempDir in, out;
  write_pdf(in / "x.pdf", text_pdf(2));
  write_pdf(in / "y.pdf", text_pdf(1));
  const std::string taken = out / (op == Op::merge ? "x_merged.pdf" : "x_compressed.pdf");
  bool made = false;
  const OpOutcome r = run_op(op, {in / "x.pdf", in / "y.pdf"}, out.path(), [&](const Progress&) {
    if (!made) intruder.make(taken);
    made = true;
  });
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(made);
  EXPECT_EQ(r.outputs.at(0), out / (op == Op::merge ? "x_merged_1.pdf" : "x_compressed_1.pdf"));
  EXPECT_EQ(page_count(r.outputs[0]), op == Op::merge ? 3 : 2);
  struct stat st;
  ASSERT_EQ(lstat(taken.c_str(), &st), 0) << "the newcomer is gone";
  if (S_ISREG(st.st_mode)) {
    EXPECT_EQ(read_bytes(taken), "someone else's");
  }
  EXPECT_TRUE(temporaries(out.path()).empty());
}

const Intruder intruders[] = {
    {"File", [](const std::string& p) { write_bytes(p, "someone else's"); }},
    {"Folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }},
    {"DanglingSymlink", [](const std::string& p) { (void)!symlink("/nonexistent/target.pdf", p.c_str()); }},
};

INSTANTIATE_TEST_SUITE_P(MergeAndCompress, NameTakenDuringRun,
                         ::testing::Combine(::testing::Values(Op::merge, Op::compress),
                                            ::testing::ValuesIn(intruders)),
                         [](const auto& info) {
                           return std::string(op_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace sheafly::test
