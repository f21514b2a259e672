// Files that once came out of a job damaged, blank or incomplete while the job
// reported success: encrypted inputs, pages drawn from several content
// streams, documents without pages (damaged files: repair_test.cpp). Each
// output is judged by qpdf and pdftoppm, never by what the job says of it.
#include <gtest/gtest.h>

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

// PSNR divides by the mean squared error, so two rasters without a single differing sample give
// infinity; any finite value means that something changed.
constexpr double IDENTICAL = std::numeric_limits<double>::infinity();

// The page counts are compared first, so got[p] stays in range. ASSERT_EQ leaves only this helper:
// a caller goes on with its next statement after a mismatch.
void expect_same_renders(const std::string& expected, const std::string& actual) {
  const std::vector<Raster> want = render_pages(expected), got = render_pages(actual);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t p = 0; p < want.size(); ++p) EXPECT_EQ(psnr(got[p], want[p]), IDENTICAL) << "page " << p + 1;
}

// Returns qpdf's whole report as text, so that two files can be compared by one string comparison.
// A failing qpdf is recorded as a test failure, yet the output is still returned.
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
  // Decides twice in the test: first which --object-streams mode qpdf gets, then whether the
  // encrypted file is rewritten by rewrite_encrypt_reference.
  EncryptLayout layout;
};

void PrintTo(const EncryptCase& c, std::ostream* os) { *os << c.name; }

// The encryption dictionary written into the trailer itself, or moved to
// generation 1: the same bytes but for a few digits, so every offset holds.
// It is never encrypted itself, so the keys stay what they were.
std::string rewrite_encrypt_reference(std::string pdf, EncryptLayout layout) {
  // The last match is taken because the trailer comes after the objects. The 9 used below is the
  // length of "/Encrypt ", so "/Encrypt 30 0 R" gives the number "30".
  const std::size_t ref = pdf.rfind("/Encrypt ");
  if (ref == std::string::npos) throw std::runtime_error("no /Encrypt in the trailer");
  const std::size_t num_end = pdf.find(' ', ref + 9);
  const std::string num = pdf.substr(ref + 9, num_end - ref - 9);
  const std::string reference = "/Encrypt " + num + " 0 R";
  // The leading newline keeps object 5 from matching inside "15 0 obj". It also means that the
  // object itself begins at obj + 1, which is the offset its xref entry holds.
  const std::size_t obj = pdf.find("\n" + num + " 0 obj\n");
  // The comparison makes sure that the trailer holds an indirect reference of generation 0; both
  // branches below replace exactly that text.
  if (obj == std::string::npos || pdf.compare(ref, reference.size(), reference) != 0)
    throw std::runtime_error("unexpected encryption layout");
  if (layout == EncryptLayout::generation_one) {
    pdf.replace(ref, reference.size(), "/Encrypt " + num + " 1 R");
    // The 8 counts the newline before the number and the seven characters of " 0 obj\n" after it.
    // The replacement has the same length, so no later byte moves.
    pdf.replace(obj, num.size() + 8, "\n" + num + " 1 obj\n");
    // Its xref entry: "oooooooooo 00000 n " at the offset of the object.
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n", obj + 1);
    const std::size_t at = pdf.find(entry);
    if (at == std::string::npos) throw std::runtime_error("no xref entry for the encryption dictionary");
    // Skips the ten offset digits and the space, then overwrites the five generation digits.
    // Reference, object header and xref entry must all name generation 1, or the dictionary is not
    // found.
    pdf.replace(at + 11, 5, "00001");
  } else {
    // The dictionary is the text between the object's header line and its "endobj". It is copied
    // out before the trailer is changed. Only bytes after the reference move, so the offsets of
    // the objects and the table before it still hold.
    const std::size_t body = obj + num.size() + 8;
    const std::string dict = pdf.substr(body, pdf.find("\nendobj", body) - body);
    pdf.replace(ref, reference.size(), "/Encrypt " + dict);
  }
  return pdf;
}

class EncryptedCompressTest : public ::testing::TestWithParam<EncryptCase> {};

// Encrypts a twelve-page file with qpdf, optionally rewrites where its encryption dictionary sits,
// compresses it, and compares the result with the encrypted input rather than with the plain file.
TEST_P(EncryptedCompressTest, OpensTheSameWayWithEveryPage) {
  const EncryptCase& c = GetParam();
  TempDir in, out;
  const std::string plain = in / "plain.pdf", file = in / "enc.pdf";
  PdfSpec spec = text_pdf(12);
  spec.images = {{30, 30}};  // too small to re-encode: every page must render identically
  spec.pages[3].images = {{0}};
  write_pdf(plain, spec);
  // The empty string is the user password, so the file opens without one, while the owner password
  // is set. Recent qpdf refuses to write RC4 unless weak crypto is allowed.
  std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner-only"};
  argv.insert(argv.end(), c.qpdf_args.begin(), c.qpdf_args.end());
  argv.insert(argv.end(), {"--", plain, file});
  // Position 2 is just before --encrypt. From there up to the "--" qpdf reads encryption options
  // only, so a general option such as this one has to come earlier.
  argv.insert(argv.begin() + 2, c.layout == EncryptLayout::object_streams ? "--object-streams=generate"
                                                                         : "--object-streams=disable");
  const RunResult encrypted = run(argv);
  ASSERT_EQ(encrypted.exit_code, 0) << encrypted.err;
  if (c.layout == EncryptLayout::direct_dictionary || c.layout == EncryptLayout::generation_one)
    write_bytes(file, rewrite_encrypt_reference(read_bytes(file), c.layout));
  // Run after the rewrite, so a mistake in the edited offsets or generation shows up here and not
  // as a failure of the compress.
  ASSERT_EQ(qpdf_check(file).exit_code, 0) << "fixture";

  const CompressResult r = compress_pdf(file, nullptr, out.path());
  // The listing must match exactly, so a temporary file left beside the output fails the test too.
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"enc_compressed.pdf"});
  // Inputs that already use object streams are exempt, since their structure is packed and a
  // smaller result is not a given.
  if (c.layout != EncryptLayout::object_streams) {
    EXPECT_LT(r.new_size, r.original_size) << "the compact write was not taken";
  }
  const RunResult check = qpdf_check(r.out_path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(show_encryption(r.out_path), show_encryption(file));
  EXPECT_EQ(page_count(r.out_path), 12);
  expect_same_renders(file, r.out_path);
}

// Under RC4 and AES-128 the key of each string or stream is mixed with its object and generation
// number, while AES-256 uses the file key directly; the two rewritten layouts are therefore run
// with both kinds. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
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
  // Gives 40 * 40 * 3 = 4800 bytes, the /Length written in the image dictionary below. The cast
  // keeps the low byte, so the values run 0, 7, 14 and wrap at 256.
  for (int i = 0; i < 40 * 40 * 3; ++i) pixels += static_cast<char>(i * 7);
  // The operand /X1 ends this stream and its operator Do opens the next; the q here is likewise
  // closed by the Q there. Read separately, neither stream is complete: the image is drawn only if
  // both are taken as one content.
  const std::string first = "BT /F1 24 Tf 20 150 Td (Hello) Tj ET q 100 0 0 100 50 20 cm /X1";
  const std::string second = "Do Q BT /F1 12 Tf 20 130 Td (World) Tj ET";
  // Objects are numbered by position from 1: page 3, contents 4 and 5, font 6, image 7, resources
  // 8. Inserting one in the middle shifts every reference after it.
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
  // Resources 8 0 R must still offer the image under the name that the first stream uses, or the
  // Do in the second has nothing to draw.
  EXPECT_EQ(PdfInspector(r.out_path).page_images(0).count("X1"), 1u);
  const RunResult fonts = run({"pdffonts", r.out_path});
  EXPECT_NE(fonts.out.find("Courier"), std::string::npos) << fonts.out;
  expect_same_renders(file, r.out_path);
}

// --- no pages ---------------------------------------------------------------

TEST(NoPages, CompressAndMergeRefuseADocumentWithoutPages) {
  TempDir in, out;
  const std::string none = in / "none.pdf", partner = in / "partner.pdf";
  write_pdf(none, PdfSpec{});
  write_pdf(partner, text_pdf(2));
  try {
    compress_pdf(none, nullptr, out.path());
    // Reached only when no exception was thrown. It records the failure without stopping, so the
    // merges below are still tried.
    ADD_FAILURE() << "compress succeeded";
  } catch (const OperationError& e) {
    EXPECT_STREQ(e.what(), "PDF にページがありません。");
  }
  // Both orders are tried, so the document without pages is met once after a good file and once
  // before it. The message must name none.pdf each time, without its directory.
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{partner, none}, std::vector<std::string>{none, partner}}) {
    try {
      merge_pdfs(files, nullptr, out.path());
      ADD_FAILURE() << "merge succeeded";
    } catch (const OperationError& e) {
      EXPECT_STREQ(e.what(), "ファイルを開けません: none.pdf\nPDF にページがありません。");
    }
  }
  // Checked once after all three refused calls: none may leave even a partial file behind.
  EXPECT_TRUE(list_dir(out.path()).empty());
}

}  // namespace
}  // namespace sheafly::test
