// Damaged inputs: every job keeps what qpdf's reconstruction recovers, and
// those pages look as they do there. Each fixture is a fault found in real
// files with a few bytes changed or cut off, where MuPDF alone once failed,
// lost pages or dropped what a page draws. Outputs are judged by qpdf,
// pdfinfo and pdftoppm.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/raw_pdf.h"
#include "support/test_tools.h"

namespace sheafly::test {
namespace {

constexpr double IDENTICAL = std::numeric_limits<double>::infinity();

enum class Job { merge, split, compress };

// Runs `job` on `file` (merge: followed by `partner`); the files it wrote, or
// the failure's message.
std::vector<std::string> run_job(Job job, const std::string& file, const std::string& partner,
                                 const std::string& out_dir, std::string& error) {
  std::vector<std::string> outputs;
  try {
    switch (job) {
      case Job::merge:
        outputs.push_back(merge_pdfs({file, partner}, nullptr, out_dir));
        break;
      case Job::split: {
        const SplitResult r = split_pdf(file, nullptr, out_dir);
        for (const std::string& name : list_dir(r.out_dir)) outputs.push_back(r.out_dir + "/" + name);
        break;
      }
      case Job::compress:
        outputs.push_back(compress_pdf(file, nullptr, out_dir).out_path);
        break;
    }
  } catch (const OperationError& e) {
    error = e.what();
  }
  return outputs;
}

std::string job_name(Job job) {
  static const char* const names[] = {"Merge", "Split", "Compress"};
  return names[static_cast<int>(job)];
}

void PrintTo(Job job, std::ostream* os) { *os << job_name(job); }

// Text pages, each "Page n" in Helvetica, and their page tree.
struct TextPages {
  RawPdf pdf;
  int catalog = 0, tree = 0, font = 0;
  std::vector<int> pages;
};

TextPages text_pages(int count) {
  TextPages t;
  t.catalog = t.pdf.reserve();
  t.tree = t.pdf.reserve();
  t.font = t.pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (int i = 0; i < count; ++i) {
    const int page = t.pdf.reserve();
    const int content = t.pdf.add_stream("", "BT /F1 36 Tf 20 100 Td (Page " + std::to_string(i + 1) + ") Tj ET");
    t.pdf.set(page, "<< /Type /Page /Parent " + ref(t.tree) + " /MediaBox [0 0 200 200] /Resources << /Font << /F1 " +
                        ref(t.font) + " >> >> /Contents " + ref(content) + " >>");
    t.pages.push_back(page);
    kids += ref(page) + " ";
  }
  t.pdf.set(t.catalog, "<< /Type /Catalog /Pages " + ref(t.tree) + " >>");
  t.pdf.set(t.tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  return t;
}

// `from` replaced by `to` once; the fixture is wrong if it is not there.
std::string damage(std::string bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.find(from);
  if (at == std::string::npos) throw std::logic_error("nothing to damage: " + from);
  return bytes.replace(at, from.size(), to);
}

// --- damaged files ----------------------------------------------------------

// A damaged input and a file whose pages the jobs' outputs must show.
struct Damaged {
  std::string file;
  std::string expected;
};

struct DamagedCase {
  const char* name;
  std::function<Damaged(const TempDir&)> make;
};

const std::vector<DamagedCase>& damaged_cases() {
  static const std::vector<DamagedCase> cases = {
      // A key of the page tree node turned into a bare word: MuPDF cannot read
      // the object stream at all, so not even the catalog, and finds no page;
      // qpdf reads the node, finds its kids without /Count and recovers all six.
      {"PageTreeInDamagedObjectStream",
       [](const TempDir& d) {
         TextPages t = text_pages(6);
         std::set<int> packed = {t.catalog, t.tree, t.font};
         packed.insert(t.pages.begin(), t.pages.end());
         t.pdf.write(d / "whole.pdf", t.catalog);
         write_bytes(d / "tree.pdf", damage(t.pdf.bytes(t.catalog, packed), "/Count 6", "?Count 6"));
         return Damaged{d / "tree.pdf", d / "whole.pdf"};
       }},
      // A page dictionary in an object stream whose first bytes were lost: MuPDF
      // cannot read the stream; qpdf reads the other pages and keeps the lost one
      // as a null in the page tree, which the jobs leave out.
      {"PageLostInDamagedObjectStream",
       [](const TempDir& d) {
         TextPages t = text_pages(4);
         t.pdf.write(d / "whole.pdf", t.catalog);
         const std::string third = "/Contents " + ref(t.pages[2] + 1) + " >>";
         std::string bytes = t.pdf.bytes(t.catalog, {t.pages.begin(), t.pages.end()});
         const std::size_t start = bytes.rfind("<< /Type /Page ", bytes.find(third));
         write_bytes(d / "lost.pdf", bytes.replace(start, 2, "]]"));
         const RunResult kept = run({"qpdf", d / "whole.pdf", "--pages", d / "whole.pdf", "1,2,4", "--", d / "kept.pdf"});
         if (kept.exit_code != 0) throw std::runtime_error("qpdf --pages: " + kept.err);
         return Damaged{d / "lost.pdf", d / "kept.pdf"};
       }},
      // The resources of a page's form XObject, in an object stream, with the
      // bracket that closes an array changed: MuPDF reads the array on to the
      // end of the object ("array not closed before end of file") and once
      // failed the compress for it. Neither library finds the form's font; the
      // page shows what qpdf's reconstruction shows.
      {"ArrayNotClosedInFormResources",
       [](const TempDir& d) {
         RawPdf pdf;
         const int catalog = pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
         pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
         pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> "
                 "/XObject << /Fm1 6 0 R >> >> /Contents 4 0 R >>");
         pdf.add_stream("", "q 1 0 0 1 0 20 cm /Fm1 Do Q BT /F1 18 Tf 20 150 Td (Page text) Tj ET");
         pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
         pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources 7 0 R",
                        "BT /F2 24 Tf 10 50 Td (Form text) Tj ET");
         const int resources = pdf.add("<< /Font << /F2 8 0 R >> /ProcSet [/PDF /Text] >>");
         const int courier = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
         write_bytes(d / "form.pdf",
                     damage(pdf.bytes(catalog, {resources, courier}), "/ProcSet [/PDF /Text]", "/ProcSet [/PDF /Text}"));
         const RunResult rebuilt = run({"qpdf", d / "form.pdf", d / "rebuilt.pdf"});
         if (rebuilt.exit_code != 0 && rebuilt.exit_code != 3) throw std::runtime_error("qpdf: " + rebuilt.err);
         return Damaged{d / "form.pdf", d / "rebuilt.pdf"};
       }},
      // Every offset of the table wrong, and content that does not deflate
      // (a comment of noise): the compact form is no smaller than the damaged
      // file, and compress once handed back the damaged file itself.
      {"DamagedXrefNothingToGain",
       [](const TempDir& d) {
         std::mt19937 noise(1);
         std::string comment = "%";
         while (comment.size() < 4000) {
           const char c = static_cast<char>(noise());
           if (c != '\n' && c != '\r') comment += c;
         }
         RawPdf pdf;
         pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
         pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
         pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >> "
                 "/Contents 4 0 R >>");
         pdf.add_stream("", comment + "\nBT /F1 24 Tf 20 100 Td (Kept) Tj ET");
         pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
         const std::string whole = pdf.bytes(1);
         write_bytes(d / "whole.pdf", whole);
         std::string shifted;
         const std::regex entry("(\\d{10})( 00000 n)");
         auto last = whole.cbegin();
         for (std::sregex_iterator m(whole.cbegin(), whole.cend(), entry), end; m != end; ++m) {
           shifted.append(last, (*m)[0].first);
           char offset[32];
           std::snprintf(offset, sizeof offset, "%010ld", std::stol((*m)[1].str()) + 7);
           shifted += offset + (*m)[2].str();
           last = (*m)[0].second;
         }
         shifted.append(last, whole.cend());
         write_bytes(d / "shifted.pdf", shifted);
         return Damaged{d / "shifted.pdf", d / "whole.pdf"};
       }},
  };
  return cases;
}

class DamagedInputTest : public ::testing::TestWithParam<std::tuple<Job, std::size_t>> {};

// The job succeeds; each output is a sound file (qpdf --check without a
// warning: not the damaged input) whose pages render as the expected file's,
// the merge's followed by its partner's page.
TEST_P(DamagedInputTest, KeepsWhatQpdfRecoversAsItLooksThere) {
  const Job job = std::get<0>(GetParam());
  const DamagedCase& c = damaged_cases()[std::get<1>(GetParam())];
  TempDir in, out;
  const Damaged damaged = c.make(in);
  ASSERT_NE(qpdf_check(damaged.file).exit_code, 0) << "the fixture is not damaged";
  const std::string partner = in / "partner.pdf";
  write_pdf(partner, text_pdf(1, "Partner"));

  std::string error;
  const std::vector<std::string> outputs = run_job(job, damaged.file, partner, out.path(), error);
  ASSERT_TRUE(error.empty()) << error;
  std::vector<Raster> got;
  for (const std::string& output : outputs) {
    const RunResult check = qpdf_check(output);
    EXPECT_EQ(check.exit_code, 0) << output << "\n" << check.out << check.err;
    for (Raster& page : render_pages(output)) got.push_back(std::move(page));
  }
  std::vector<Raster> want = render_pages(damaged.expected);
  if (job == Job::merge) want.push_back(render_page(partner, 1));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t p = 0; p < want.size(); ++p) EXPECT_EQ(psnr(got[p], want[p]), IDENTICAL) << "page " << p + 1;
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedInputTest,
                         ::testing::Combine(::testing::Values(Job::merge, Job::split, Job::compress),
                                            ::testing::Range<std::size_t>(0, damaged_cases().size())),
                         [](const auto& info) {
                           return job_name(std::get<0>(info.param)) + "_" +
                                  damaged_cases()[std::get<1>(info.param)].name;
                         });


// --- truncated files ------------------------------------------------------

struct Truncation {
  Job job;
  int percent;
};

void PrintTo(const Truncation& t, std::ostream* os) { *os << job_name(t.job) << "@" << t.percent; }

class TruncatedInputTest : public ::testing::TestWithParam<Truncation> {};

// Either the job fails and writes nothing, or every page qpdf recovers is in
// the output and looks as in qpdf's reconstruction. Where qpdf recovers pages,
// the job must not fail; where nothing has pages left, no job may succeed
// (a cut file once compressed into a valid file of no pages).
TEST_P(TruncatedInputTest, KeepsEveryPageQpdfRecoversOrWritesNothing) {
  const Truncation t = GetParam();
  TempDir in, out;
  const std::string file = in / "cut.pdf", partner = in / "partner.pdf", rebuilt = in / "rebuilt.pdf";
  PdfSpec spec = text_pdf(9, "Cut");
  spec.images = {{40, 40, ColorSpace::rgb, 8, Filter::none}};  // bulk that the cut goes through
  for (PageSpec& page : spec.pages) page.images = {{0}};
  // Linearized, as many files in the wild are: the first page's trailer at
  // the front is what a reader rebuilds a cut file from.
  write_pdf(in / "whole.pdf", spec);
  ASSERT_EQ(run({"qpdf", "--linearize", "--object-streams=disable", in / "whole.pdf", in / "lin.pdf"}).exit_code, 0);
  const std::string whole = read_bytes(in / "lin.pdf");
  write_bytes(file, whole.substr(0, whole.size() * t.percent / 100));
  write_pdf(partner, text_pdf(1, "Partner"));
  run({"qpdf", file, rebuilt});
  const int recovered = page_count(rebuilt) > 0 ? page_count(rebuilt) : 0;

  std::string error;
  const std::vector<std::string> outputs = run_job(t.job, file, partner, out.path(), error);
  if (!error.empty()) {
    EXPECT_EQ(recovered, 0) << "qpdf recovers " << recovered << " pages; the job said: " << error;
    EXPECT_TRUE(list_dir(out.path()).empty());
    return;
  }
  for (const std::string& output : outputs) EXPECT_EQ(qpdf_check(output).exit_code, 0) << output;
  if (t.job == Job::split) {
    EXPECT_GE(static_cast<int>(outputs.size()), recovered);
  } else {
    const int extra = t.job == Job::merge ? 1 : 0;
    EXPECT_GE(page_count(outputs[0]), recovered + extra);
    if (recovered > 0 && page_count(outputs[0]) == recovered + extra) {
      const std::vector<Raster> want = render_pages(rebuilt), got = render_pages(outputs[0]);
      for (int p = 0; p < recovered; ++p) EXPECT_EQ(psnr(got[p], want[p]), IDENTICAL) << "page " << p + 1;
    }
  }
}

std::string truncation_name(const ::testing::TestParamInfo<Truncation>& info) {
  return job_name(info.param.job) + std::to_string(info.param.percent);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedInputTest,
                         ::testing::Values(Truncation{Job::compress, 30}, Truncation{Job::compress, 60},
                                           Truncation{Job::compress, 90}, Truncation{Job::merge, 60},
                                           Truncation{Job::merge, 90}, Truncation{Job::split, 60},
                                           Truncation{Job::split, 90}),
                         truncation_name);

// --- damage met late --------------------------------------------------------

// MuPDF opens a file whose structure looks whole and finds the damage only
// when it reaches the broken object, part-way through the pages. Once it has
// repaired the file there, a page copied afterwards lost the page size it
// inherits from the page tree (held in an object stream).
TEST(LateDamage, SplitAndMergedPagesKeepTheSizeTheyInherit) {
  TempDir in, out;
  const int pages = 12;
  std::vector<RawObject> objects = {
      {"<< /Type /Catalog /Pages 2 0 R >>"},
      {"<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(pages) + " /MediaBox [0 0 300 400] >>"},
      {""},  // the inner /Pages node, filled in below
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    const int page = static_cast<int>(objects.size()) + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back({"<< /Type /Page /Parent 3 0 R /Resources << /Font << /F1 4 0 R >> >> /Contents [" +
                       std::to_string(page + 1) + " 0 R] >>"});
    std::string text;
    for (int line = 0; line < 20; ++line) text += "BT /F1 24 Tf 20 300 Td (Page " + std::to_string(i + 1) + ") Tj ET ";
    objects.push_back(stream_object("<< /Length " + std::to_string(text.size()) + " >>", text));
  }
  objects[2].dict = "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  const std::string plain = in / "plain.pdf", packed = in / "packed.pdf", file = in / "late.pdf";
  write_bytes(plain, raw_pdf(objects));
  ASSERT_EQ(run({"qpdf", "--object-streams=generate", plain, packed}).exit_code, 0);
  // A stretch from the middle on is zeroed: content streams lost, the
  // cross-reference stream at the end still intact.
  std::string bytes = read_bytes(packed);
  const std::size_t stretch = std::max<std::size_t>(512, bytes.size() / 50);
  ASSERT_LT(bytes.size() / 2 + stretch, bytes.size());
  bytes.replace(bytes.size() / 2, stretch, std::string(stretch, '\0'));
  write_bytes(file, bytes);

  const SplitResult r = split_pdf(file, nullptr, out.path());
  ASSERT_EQ(r.total, pages);
  for (const std::string& name : list_dir(r.out_dir)) {
    SCOPED_TRACE(name);
    const RunResult info = run({"pdfinfo", r.out_dir + "/" + name});
    EXPECT_NE(info.out.find("Page size:       300 x 400 pts"), std::string::npos) << info.out;
  }

  const std::string merged = merge_pdfs({file, plain}, nullptr, out.path());
  const RunResult info = run({"pdfinfo", "-f", "1", "-l", std::to_string(2 * pages), merged});
  int kept = 0;
  for (std::size_t at = 0; (at = info.out.find("size:  300 x 400 pts", at)) != std::string::npos; ++at) ++kept;
  EXPECT_EQ(kept, 2 * pages) << info.out;
}

}  // namespace
}  // namespace sheafly::test
