// Files that once came out of a job damaged, blank or incomplete while the job
// reported success: encrypted inputs, pages drawn from several content
// streams, truncated files, documents without pages. Each output is judged by
// qpdf and pdftoppm, never by what the job says of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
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

void expect_same_renders(const std::string& expected, const std::string& actual) {
  const std::vector<Raster> want = render_pages(expected), got = render_pages(actual);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t p = 0; p < want.size(); ++p) EXPECT_EQ(psnr(got[p], want[p]), IDENTICAL) << "page " << p + 1;
}

std::string show_encryption(const std::string& path) {
  const RunResult r = run({"qpdf", "--show-encryption", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// --- encryption -----------------------------------------------------------

enum class EncryptLayout { object_streams, classic, direct_dictionary, generation_one };

struct EncryptCase {
  const char* name;
  std::vector<std::string> qpdf_args;  ///< after --encrypt '' owner
  EncryptLayout layout;
};

void PrintTo(const EncryptCase& c, std::ostream* os) { *os << c.name; }

// The encryption dictionary written into the trailer itself, or moved to
// generation 1: the same bytes but for a few digits, so every offset holds.
// It is never encrypted itself, so the keys stay what they were.
std::string rewrite_encrypt_reference(std::string pdf, EncryptLayout layout) {
  const std::size_t ref = pdf.rfind("/Encrypt ");
  if (ref == std::string::npos) throw std::runtime_error("no /Encrypt in the trailer");
  const std::size_t num_end = pdf.find(' ', ref + 9);
  const std::string num = pdf.substr(ref + 9, num_end - ref - 9);
  const std::string reference = "/Encrypt " + num + " 0 R";
  const std::size_t obj = pdf.find("\n" + num + " 0 obj\n");
  if (obj == std::string::npos || pdf.compare(ref, reference.size(), reference) != 0)
    throw std::runtime_error("unexpected encryption layout");
  if (layout == EncryptLayout::generation_one) {
    pdf.replace(ref, reference.size(), "/Encrypt " + num + " 1 R");
    pdf.replace(obj, num.size() + 8, "\n" + num + " 1 obj\n");
    // Its xref entry: "oooooooooo 00000 n " at the offset of the object.
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n", obj + 1);
    const std::size_t at = pdf.find(entry);
    if (at == std::string::npos) throw std::runtime_error("no xref entry for the encryption dictionary");
    pdf.replace(at + 11, 5, "00001");
  } else {
    const std::size_t body = obj + num.size() + 8;
    const std::string dict = pdf.substr(body, pdf.find("\nendobj", body) - body);
    pdf.replace(ref, reference.size(), "/Encrypt " + dict);
  }
  return pdf;
}

class EncryptedCompressTest : public ::testing::TestWithParam<EncryptCase> {};

TEST_P(EncryptedCompressTest, OpensTheSameWayWithEveryPage) {
  const EncryptCase& c = GetParam();
  TempDir in, out;
  const std::string plain = in / "plain.pdf", file = in / "enc.pdf";
  PdfSpec spec = text_pdf(12);
  spec.images = {{30, 30}};  // too small to re-encode: every page must render identically
  spec.pages[3].images = {{0}};
  write_pdf(plain, spec);
  std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner-only"};
  argv.insert(argv.end(), c.qpdf_args.begin(), c.qpdf_args.end());
  argv.insert(argv.end(), {"--", plain, file});
  argv.insert(argv.begin() + 2, c.layout == EncryptLayout::object_streams ? "--object-streams=generate"
                                                                         : "--object-streams=disable");
  const RunResult encrypted = run(argv);
  ASSERT_EQ(encrypted.exit_code, 0) << encrypted.err;
  if (c.layout == EncryptLayout::direct_dictionary || c.layout == EncryptLayout::generation_one)
    write_bytes(file, rewrite_encrypt_reference(read_bytes(file), c.layout));
  ASSERT_EQ(qpdf_check(file).exit_code, 0) << "fixture";

  const CompressResult r = compress_pdf(file, nullptr, out.path());
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"enc_compressed.pdf"});
  if (c.layout != EncryptLayout::object_streams) {
    EXPECT_LT(r.new_size, r.original_size) << "the compact write was not taken";
  }
  const RunResult check = qpdf_check(r.out_path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(show_encryption(r.out_path), show_encryption(file));
  EXPECT_EQ(page_count(r.out_path), 12);
  expect_same_renders(file, r.out_path);
}

const EncryptCase kEncryptCases[] = {
    {"Rc4_40", {"40"}, EncryptLayout::classic},
    {"Rc4_128", {"128", "--use-aes=n"}, EncryptLayout::classic},
    {"Aes128", {"128", "--use-aes=y"}, EncryptLayout::classic},
    {"Aes256R6", {"256"}, EncryptLayout::classic},
    {"Aes256R5", {"256", "--force-R5"}, EncryptLayout::classic},
    {"Rc4_128InObjectStreams", {"128", "--use-aes=n"}, EncryptLayout::object_streams},
    {"Aes256InObjectStreams", {"256"}, EncryptLayout::object_streams},
    {"Rc4_128DirectDictionary", {"128", "--use-aes=n"}, EncryptLayout::direct_dictionary},
    {"Aes256DirectDictionary", {"256"}, EncryptLayout::direct_dictionary},
    {"Rc4_40GenerationOne", {"40"}, EncryptLayout::generation_one},
    {"Aes128GenerationOne", {"128", "--use-aes=y"}, EncryptLayout::generation_one},
    {"Aes256GenerationOne", {"256"}, EncryptLayout::generation_one},
};

INSTANTIATE_TEST_SUITE_P(Handlers, EncryptedCompressTest, ::testing::ValuesIn(kEncryptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- content in several streams ------------------------------------------

TEST(ContentStreams, AnOperatorInTheNextStreamKeepsItsFontAndImage) {
  TempDir in, out;
  const std::string file = in / "parts.pdf";
  std::string pixels;
  for (int i = 0; i < 40 * 40 * 3; ++i) pixels += static_cast<char>(i * 7);
  const std::string first = "BT /F1 24 Tf 20 150 Td (Hello) Tj ET q 100 0 0 100 50 20 cm /X1";
  const std::string second = "Do Q BT /F1 12 Tf 20 130 Td (World) Tj ET";
  write_bytes(file, raw_pdf({
                        {"<< /Type /Catalog /Pages 2 0 R >>"},
                        {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                        {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 8 0 R "
                         "/Contents [4 0 R 5 0 R] >>"},
                        stream_object("<< /Length " + std::to_string(first.size()) + " >>", first),
                        stream_object("<< /Length " + std::to_string(second.size()) + " >>", second),
                        {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
                        stream_object("<< /Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace "
                                      "/DeviceRGB /BitsPerComponent 8 /Length 4800 >>",
                                      pixels),
                        {"<< /Font << /F1 6 0 R >> /XObject << /X1 7 0 R >> >>"},
                    }));
  const CompressResult r = compress_pdf(file, nullptr, out.path());
  EXPECT_EQ(qpdf_check(r.out_path).exit_code, 0);
  EXPECT_EQ(PdfInspector(r.out_path).page_images(0).count("X1"), 1u);
  const RunResult fonts = run({"pdffonts", r.out_path});
  EXPECT_NE(fonts.out.find("Courier"), std::string::npos) << fonts.out;
  expect_same_renders(file, r.out_path);
}

// --- truncated files ------------------------------------------------------

enum class Job { merge, split, compress };

struct Truncation {
  Job job;
  int percent;
};

void PrintTo(const Truncation& t, std::ostream* os) { *os << static_cast<int>(t.job) << "@" << t.percent; }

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

  std::vector<std::string> outputs;
  std::string error;
  try {
    switch (t.job) {
      case Job::merge:
        outputs.push_back(merge_pdfs({file, partner}, nullptr, out.path()));
        break;
      case Job::split: {
        const SplitResult r = split_pdf(file, nullptr, out.path());
        for (const std::string& name : list_dir(r.out_dir)) outputs.push_back(r.out_dir + "/" + name);
        break;
      }
      case Job::compress:
        outputs.push_back(compress_pdf(file, nullptr, out.path()).out_path);
        break;
    }
  } catch (const OperationError& e) {
    error = e.what();
  }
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
  static const char* const jobs[] = {"Merge", "Split", "Compress"};
  return std::string(jobs[static_cast<int>(info.param.job)]) + std::to_string(info.param.percent);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedInputTest,
                         ::testing::Values(Truncation{Job::compress, 30}, Truncation{Job::compress, 60},
                                           Truncation{Job::compress, 90}, Truncation{Job::merge, 60},
                                           Truncation{Job::merge, 90}, Truncation{Job::split, 60},
                                           Truncation{Job::split, 90}),
                         truncation_name);

// --- no pages ---------------------------------------------------------------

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

TEST(NoPages, CompressAndMergeRefuseADocumentWithoutPages) {
  TempDir in, out;
  const std::string none = in / "none.pdf", partner = in / "partner.pdf";
  write_pdf(none, PdfSpec{});
  write_pdf(partner, text_pdf(2));
  try {
    compress_pdf(none, nullptr, out.path());
    ADD_FAILURE() << "compress succeeded";
  } catch (const OperationError& e) {
    EXPECT_STREQ(e.what(), "PDF にページがありません。");
  }
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{partner, none}, std::vector<std::string>{none, partner}}) {
    try {
      merge_pdfs(files, nullptr, out.path());
      ADD_FAILURE() << "merge succeeded";
    } catch (const OperationError& e) {
      EXPECT_STREQ(e.what(), "ファイルを開けません: none.pdf\nPDF にページがありません。");
    }
  }
  EXPECT_TRUE(list_dir(out.path()).empty());
}

}  // namespace
}  // namespace sheafly::test
