// The object streams merge and compress write: every kind of value a PDF
// holds comes through them as it was.
#include <gtest/gtest.h>

#include <string>

#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/raw_pdf.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// Strings with the bytes the syntax gives a meaning and line ends, names that
// need #-escapes, reals that print with and without a leading zero and real
// zeros (once lost from an array such as a function's /Domain), the
// largest integer MuPDF 1.21 reads (it takes larger ones as 0), and nesting.
const char* const PROBE =
    "[ (a\\(b\\)c\\\\d\\r\\n\\000\\377e) <48656C6C6F00FF0D0A28> () "
    "/A#20B /#23x /caf#C3#A9 /x#28y#29 /Plain "
    "0.5 -0.25 .125 123456.5 0.00001 0.0 [ 0.0 100.5 ] -3 2147483647 0 "
    "true false null [ 1 [ 2 [ 3 ] ] << /K [ /V ] >> ] [] << >> "
    "<< /Nested << /Deep (x) /N 7 >> /Next /Name >> ]";

// One page with an annotation carrying PROBE, and a long unfiltered content
// stream that compress can make smaller.
void write_probe_pdf(const std::string& path) {
  RawPdf pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve(), page = pdf.reserve();
  std::string content;
  for (int i = 0; i < 400; ++i) content += "10 10 m 190 " + std::to_string(10 + i % 180) + " l S\n";
  const int contents = pdf.add_stream("", content);
  const int annot = pdf.add("<< /Type /Annot /Subtype /Text /Rect [ 10 10 30 30 ] /Contents (note) /Probe " +
                            std::string(PROBE) + " >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [ " + ref(page) + " ] /Count 1 >>");
  pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [ 0 0 200 200 ] /Contents " + ref(contents) +
                    " /Annots [ " + ref(annot) + " ] >>");
  pdf.write(path, catalog);
}

std::string probe_of_page(const std::string& path, int page) {
  const PdfInspector pdf(path);
  return pdf.object(pdf.page(page)["/Annots"][0].string)["/Probe"].dump();
}

TEST(ObjectStreams, EveryKindOfValueComesThroughAsItWas) {
  TempDir in, out;
  const std::string probe = in / "probe.pdf";
  write_probe_pdf(probe);
  const std::string expected = probe_of_page(probe, 0);

  const std::string merged = merge_pdfs({probe, probe}, nullptr, out.path());
  const std::string compressed = compress_pdf(probe, nullptr, out.path()).out_path;

  for (const std::string& result : {merged, compressed}) {
    SCOPED_TRACE(result);
    const RunResult check = qpdf_check(result);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(run({"qpdf", "--show-xref", result}).out.find("compressed; stream ="), std::string::npos)
        << "no object streams";
    EXPECT_EQ(probe_of_page(result, 0), expected);
  }
  EXPECT_EQ(probe_of_page(merged, 1), expected);
}

}  // namespace
}  // namespace sheafly
