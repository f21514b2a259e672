// merge_pdfs: pages in order, names, progress and its own failure messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "op_test_util.h"
#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// Three inputs of 2, 3 and 1 pages with different labels, boxes and an image,
// so that every page of the result renders differently.
struct ThreeInputs {
  // The inputs and the results get separate folders, so a test can list out and see exactly what
  // the merge left there. Both folders are declared before a, b and c because members are
  // initialised in declaration order and the paths are built from in.
  TempDir in, out;
  std::string a = in / "a.pdf", b = in / "b.pdf", c = in / "c.pdf";

  ThreeInputs() {
    PdfSpec spec_a = text_pdf(2, "A");
    spec_a.images = {{120, 80}};
    spec_a.pages[1].images = {{0}};
    write_pdf(a, spec_a);
    // Box, rotation and resources inherited from the page tree.
    PdfSpec spec_b = text_pdf(3, "B");
    spec_b.inherited = true;
    spec_b.pages[0].width = 260, spec_b.pages[0].height = 150, spec_b.pages[0].rotate = 90;
    write_pdf(b, spec_b);
    // An image inside a form that lists itself among its resources.
    PdfSpec spec_c = text_pdf(1, "C");
    spec_c.self_listing_forms = true;
    spec_c.images = {{60, 60, ColorSpace::gray}};
    spec_c.pages[0].images = {{0, 2}};
    write_pdf(c, spec_c);
  }
};

// Collects the pages of all sources into one flat list in the given order, then compares page k of
// the merged file with entry k. An infinite PSNR means no pixel differs, so a swapped, rescaled or
// slightly recoloured page fails.
void expect_pages_render_like(const std::string& merged, const std::vector<std::string>& sources) {
  std::vector<Raster> expected;
  for (const std::string& s : sources)
    for (Raster& r : render_pages(s)) expected.push_back(std::move(r));
  const std::vector<Raster> got = render_pages(merged);
  // The loop below indexes both lists with the same k, so unequal counts must stop here. ASSERT
  // only returns from this helper; the calling test carries on.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_EQ(psnr(got[k], expected[k]), std::numeric_limits<double>::infinity()) << "page " << k + 1;
}

// The merged file keeps its objects in object streams: documents of many small
// objects merge into no more bytes than they had, and every reader still
// finds every page as it was.
TEST(Merge, ObjectStreamsKeepTheMergedFileNoLargerThanItsInputs) {
  TempDir in, out;
  const std::string a = in / "a.pdf", b = in / "b.pdf";
  write_pdf(a, text_pdf(60, "A"));
  PdfSpec spec_b = text_pdf(40, "B");
  spec_b.images = {{120, 80}};
  spec_b.pages[3].images = {{0}};
  write_pdf(b, spec_b);

  const std::string result = merge_pdfs({a, b}, nullptr, out.path());

  // The bound is the plain sum of both input sizes, so the merge may add no net overhead at all.
  EXPECT_LE(read_bytes(result).size(), read_bytes(a).size() + read_bytes(b).size());
  const RunResult check = qpdf_check(result);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // The size alone would not prove how the objects are stored. qpdf lists an object held in an
  // object stream as "compressed; stream =", so one match shows that such streams were written.
  const RunResult streams = run({"qpdf", "--show-xref", result});
  EXPECT_NE(streams.out.find("compressed; stream ="), std::string::npos) << "no object streams";
  // 60 pages from a and 40 from b.
  EXPECT_EQ(page_count(result), 100);
  expect_pages_render_like(result, {a, b});
  const RunResult mutool = run({"mutool", "info", result});
  EXPECT_EQ(mutool.exit_code, 0) << mutool.err;
  // The PostScript program opens the result, counts its pages and prints the number; the =
  // operator adds the newline expected below. -dNOSAFER lets the program open a file by path, and
  // -q keeps the banner out of the output. The path sits in a PostScript string, so it must not
  // contain unbalanced parentheses.
  const RunResult gs = run({"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-dBATCH", "-dNOPAUSE", "-c",
                            "(" + result + ") (r) file runpdfbegin pdfpagecount = quit"});
  EXPECT_EQ(gs.out, "100\n") << gs.err;
}

TEST(Merge, JoinsAllPagesInInputOrderWithProgressPerInput) {
  ThreeInputs f;
  // Taken before the merge, so that the last check of the test can tell whether any input was
  // touched.
  FileSnapshot inputs({f.a, f.b, f.c});
  ProgressLog log;

  const std::string result = merge_pdfs({f.a, f.b, f.c}, log.callback(), f.out.path());

  EXPECT_EQ(result, f.out / "a_merged.pdf");
  EXPECT_EQ(list_dir(f.out.path()), std::vector<std::string>{"a_merged.pdf"}) << "no temporary file stays";
  EXPECT_EQ(page_count(result), 6);
  const RunResult check = qpdf_check(result);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  expect_pages_render_like(result, {f.a, f.b, f.c});

  // Three inputs share the first 0.9 of the bar, 0.3 each, and the finished file brings it to 1.0.
  // ProgressLog skips reports that leave the fraction unchanged, so extra status texts do not
  // alter this count.
  ASSERT_EQ(log.values.size(), 4u);
  EXPECT_DOUBLE_EQ(log.values[0], 0.3);
  EXPECT_DOUBLE_EQ(log.values[1], 0.6);
  EXPECT_DOUBLE_EQ(log.values[2], 0.9);
  // Compared exactly, unlike the steps before it, which may carry rounding error from the
  // division.
  EXPECT_EQ(log.values[3], 1.0);
  EXPECT_TRUE(inputs.changed().empty());
}

TEST(Merge, AcceptsTheSamePathTwice) {
  ThreeInputs f;
  const std::string result = merge_pdfs({f.b, f.a, f.b}, nullptr, f.out.path());
  EXPECT_EQ(result, f.out / "b_merged.pdf");
  // 3 + 2 + 3 pages: the repeated input counts in full both times.
  EXPECT_EQ(page_count(result), 8);
  expect_pages_render_like(result, {f.b, f.a, f.b});
}

TEST(Merge, TakesTheNextFreeNameFromTheFirstInputOnly) {
  ThreeInputs f;
  write_bytes(f.out / "a_merged.pdf", "someone else's file");
  write_bytes(f.out / "b_merged.pdf", "unrelated");
  FileSnapshot existing({f.out / "a_merged.pdf", f.out / "b_merged.pdf"});

  // a_merged.pdf is taken, so the first merge gets _1, and that result in turn pushes the second
  // merge to _2. The existing b_merged.pdf plays no part, because b is not the first input.
  EXPECT_EQ(merge_pdfs({f.a, f.b}, nullptr, f.out.path()), f.out / "a_merged_1.pdf");
  EXPECT_EQ(merge_pdfs({f.a, f.c}, nullptr, f.out.path()), f.out / "a_merged_2.pdf");
  EXPECT_EQ(page_count(f.out / "a_merged_1.pdf"), 5);
  EXPECT_EQ(page_count(f.out / "a_merged_2.pdf"), 3);
  EXPECT_TRUE(existing.changed().empty());
}

TEST(Merge, NeverReplacesAFileThatAppearsWhileItRuns) {
  ThreeInputs f;
  const std::string taken = f.out / "a_merged.pdf";
  // Limits the planting to the first progress report. Writing again on a later report could
  // overwrite a result saved under that name and hide the very fault this test looks for.
  bool planted = false;
  // The name is chosen before the inputs are read; another program takes it meanwhile.
  auto progress = [&](const Progress&) {
    if (!planted) write_bytes(taken, "written by another program"), planted = true;
  };

  const std::string result = merge_pdfs({f.a, f.b}, progress, f.out.path());

  // Only a different name is required here; which one the merge falls back to is left open.
  EXPECT_NE(result, taken);
  EXPECT_EQ(read_bytes(taken), "written by another program");
  EXPECT_EQ(page_count(result), 5);
  // The planted file and the result, with no temporary file beside them.
  EXPECT_EQ(list_dir(f.out.path()).size(), 2u);
}

TEST(Merge, WritesIntoTheDownloadFolderByDefault) {
  ThreeInputs f;
  TempDir home;
  ASSERT_EQ(mkdir((home / "Downloads").c_str(), 0755), 0);
  HomeOverride override_home(home.path());

  EXPECT_EQ(merge_pdfs({f.c, f.a}), home / "Downloads/c_merged.pdf");
  EXPECT_EQ(page_count(home / "Downloads/c_merged.pdf"), 3);
}

TEST(Merge, NeedsAtLeastTwoInputs) {
  ThreeInputs f;
  // The loop deduces its element type from the first entry, which is why that one is spelled out
  // and {f.a} is not.
  for (const std::vector<std::string>& files : {std::vector<std::string>{}, {f.a}}) {
    ProgressLog log;
    try {
      merge_pdfs(files, log.callback(), f.out.path());
      // Reached only if the merge did not throw. An exception of another type is not caught here
      // and fails the test through gtest.
      ADD_FAILURE() << "merged " << files.size() << " file(s)";
    } catch (const OperationError& e) {
      EXPECT_STREQ(e.what(), "結合するには 2 つ以上の PDF を追加してください。");
    }
    // The count is checked before any work is reported.
    EXPECT_TRUE(log.values.empty());
  }
  EXPECT_TRUE(list_dir(f.out.path()).empty());
}

TEST(Merge, AnUnopenableInputIsNamedAndNothingIsWritten) {
  ThreeInputs f;
  const std::string bad = f.in / "notes.pdf";
  write_bytes(bad, "just some text, not a PDF\n");
  // The bad file stands first in one round and last in the other, so a failure after two good
  // inputs must leave the output folder just as empty. The message gives the file name without its
  // folder.
  for (const std::vector<std::string>& files : {std::vector<std::string>{bad, f.a}, {f.a, f.b, bad}}) {
    FileSnapshot inputs(files);
    try {
      merge_pdfs(files, nullptr, f.out.path());
      ADD_FAILURE() << "merged a text file";
    } catch (const OperationError& e) {
      EXPECT_STREQ(e.what(), "PDF ファイルではありません: notes.pdf");
    }
    EXPECT_TRUE(list_dir(f.out.path()).empty());
    EXPECT_TRUE(inputs.changed().empty());
  }
}

}  // namespace
}  // namespace sheafly
