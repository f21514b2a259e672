// split_pdf: one file per page in a new time-stamped folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <set>

#include "op_test_util.h"
#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

std::string stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

std::string page_name(const std::string& stem, int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", n);
  return stem + "_page" + digits + ".pdf";
}

TEST(Split, WritesEachPageIntoATimeStampedFolder) {
  TempDir in, out;
  const std::string file = in / "report.pdf";
  PdfSpec spec = text_pdf(3, "Report");
  spec.images = {{90, 60, ColorSpace::gray}};
  spec.pages[1].images = {{0}};
  spec.pages[2].width = 300;
  write_pdf(file, spec);
  FileSnapshot inputs({file});
  ProgressLog log;

  const std::time_t before = std::time(nullptr);
  const SplitResult result = split_pdf(file, log.callback(), out.path());
  const std::time_t after = std::time(nullptr);

  std::set<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) allowed.insert(out / ("report_split_" + stamp(t)));
  EXPECT_TRUE(allowed.count(result.out_dir)) << result.out_dir;
  EXPECT_EQ(result.total, 3);
  EXPECT_EQ(list_dir(out.path()).size(), 1u);
  ASSERT_EQ(list_dir(result.out_dir), (std::vector<std::string>{"report_page0001.pdf", "report_page0002.pdf",
                                                                "report_page0003.pdf"}));

  const std::vector<Raster> source = render_pages(file);
  for (int k = 1; k <= 3; ++k) {
    const std::string page = result.out_dir + "/" + page_name("report", k);
    EXPECT_EQ(page_count(page), 1) << page;
    const RunResult check = qpdf_check(page);
    EXPECT_EQ(check.exit_code, 0) << page << "\n" << check.out << check.err;
    const std::vector<Raster> rendered = render_pages(page);
    ASSERT_EQ(rendered.size(), 1u);
    EXPECT_EQ(psnr(rendered[0], source[k - 1]), std::numeric_limits<double>::infinity()) << page;
  }

  ASSERT_EQ(log.values.size(), 3u);
  EXPECT_DOUBLE_EQ(log.values[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(log.values[1], 2.0 / 3);
  EXPECT_EQ(log.values[2], 1.0);
  EXPECT_TRUE(inputs.changed().empty());
}

TEST(Split, ManyPagesKeepTheirOrderNamesAndInheritedAttributes) {
  TempDir in, out;
  const std::string file = in / "資料.v2.pdf";
  PdfSpec spec = text_pdf(12, "Sheet");
  spec.inherited = true;
  spec.images = {{80, 80, ColorSpace::indexed}};
  spec.pages[4].images = {{0}};
  spec.pages[0].rotate = 270;
  spec.pages[0].width = 240;
  write_pdf(file, spec);

  const SplitResult result = split_pdf(file, nullptr, out / "not/there/yet");

  EXPECT_EQ(result.total, 12);
  EXPECT_EQ(result.out_dir.rfind(out / "not/there/yet/資料.v2_split_", 0), 0u) << result.out_dir;
  EXPECT_EQ(list_dir(result.out_dir).size(), 12u);
  const std::vector<Raster> source = render_pages(file);
  for (int k = 1; k <= 12; ++k) {
    const std::vector<Raster> page = render_pages(result.out_dir + "/" + page_name("資料.v2", k));
    ASSERT_EQ(page.size(), 1u) << "page " << k;
    EXPECT_EQ(psnr(page[0], source[k - 1]), std::numeric_limits<double>::infinity()) << "page " << k;
  }
}

TEST(Split, PageNumbersPastFourDigitsTakeMoreDigits) {
  TempDir in, out;
  const std::string file = in / "long.pdf";
  write_pdf(file, text_pdf(10001));

  const SplitResult result = split_pdf(file, nullptr, out.path());

  EXPECT_EQ(result.total, 10001);
  EXPECT_EQ(list_dir(result.out_dir).size(), 10001u);
  for (int k : {1, 9999, 10000, 10001}) {
    const std::string page = result.out_dir + "/" + page_name("long", k);
    EXPECT_EQ(page_count(page), 1) << page;
    EXPECT_EQ(psnr(render_page(page, 1), render_page(file, k)), std::numeric_limits<double>::infinity()) << page;
  }
}

TEST(Split, EachPageFileHoldsOnlyWhatItsPageUses) {
  TempDir in, out;
  const std::string file = in / "photos.pdf";
  PdfSpec spec = text_pdf(4);
  for (int i = 0; i < 4; ++i) {
    spec.images.push_back({200, 200});
    spec.images.back().seed = static_cast<unsigned>(i + 1);
    spec.pages[i].images = {{i}};
  }
  write_pdf(file, spec);
  const std::size_t quarter = read_bytes(file).size() / 4;

  const SplitResult result = split_pdf(file, nullptr, out.path());
  for (int k = 1; k <= 4; ++k) {
    const std::string page = result.out_dir + "/" + page_name("photos", k);
    EXPECT_LT(read_bytes(page).size(), quarter * 3 / 2) << page << " carries other pages' images";
    EXPECT_EQ(PdfInspector(page).page_images(0).count("Im" + std::to_string(k - 1)), 1u) << page;
  }
}

TEST(Split, ReplacesPageFilesOfAnEarlierSplitInTheSameSecond) {
  TempDir in, out;
  const std::string file = in / "report.pdf";
  write_pdf(file, text_pdf(2));
  // An earlier split of another report.pdf left its pages in every folder
  // the next few seconds could give.
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> folders;
  for (std::time_t t = now; t < now + 5; ++t) {
    folders.push_back(out / ("report_split_" + stamp(t)));
    ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
    for (int k : {1, 2, 3}) write_bytes(folders.back() + "/" + page_name("report", k), "older page");
  }

  const SplitResult result = split_pdf(file, nullptr, out.path());

  ASSERT_NE(std::find(folders.begin(), folders.end(), result.out_dir), folders.end()) << result.out_dir;
  for (int k : {1, 2}) EXPECT_EQ(page_count(result.out_dir + "/" + page_name("report", k)), 1);
  EXPECT_EQ(read_bytes(result.out_dir + "/" + page_name("report", 3)), "older page") << "not one of ours";
  EXPECT_EQ(list_dir(result.out_dir).size(), 3u) << "no temporary file stays";
}

TEST(Split, AFailureKeepsTheFinishedPagesAndNoTemporaryFile) {
  TempDir in, out;
  const std::string file = in / "report.pdf";
  write_pdf(file, text_pdf(3));
  FileSnapshot inputs({file});
  // Page 2 cannot be written: a folder holds its name in every page folder the
  // next few seconds could give.
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> folders;
  for (std::time_t t = now; t < now + 5; ++t) {
    folders.push_back(out / ("report_split_" + stamp(t)));
    ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folders.back() + "/" + page_name("report", 2)).c_str(), 0755), 0);
  }
  ProgressLog log;

  EXPECT_THROW(split_pdf(file, log.callback(), out.path()), OperationError);

  int used = 0;
  for (const std::string& folder : folders) {
    const std::vector<std::string> names = list_dir(folder);
    if (names.size() == 1) {
      EXPECT_EQ(names[0], page_name("report", 2));
      continue;
    }
    ++used;
    EXPECT_EQ(names, (std::vector<std::string>{page_name("report", 1), page_name("report", 2)}));
    EXPECT_EQ(page_count(folder + "/" + page_name("report", 1)), 1);
  }
  EXPECT_EQ(used, 1);
  EXPECT_EQ(list_dir(out.path()).size(), folders.size());
  EXPECT_EQ(log.values.size(), 1u);
  EXPECT_TRUE(inputs.changed().empty());
}

TEST(Split, ADocumentWithoutPagesCreatesNothing) {
  TempDir in, out;
  const std::string file = in / "empty.pdf";
  write_pdf(file, PdfSpec{});
  // pdfinfo refuses a document without pages; qpdf counts them.
  ASSERT_EQ(run({"qpdf", "--show-npages", file}).out, "0\n") << "the fixture must be a valid PDF without pages";
  ProgressLog log;

  try {
    split_pdf(file, log.callback(), out.path());
    ADD_FAILURE() << "split a document without pages";
  } catch (const OperationError& e) {
    EXPECT_STREQ(e.what(), "PDF にページがありません。");
  }
  EXPECT_TRUE(list_dir(out.path()).empty());
  EXPECT_TRUE(log.values.empty());
}

}  // namespace
}  // namespace sheafly
