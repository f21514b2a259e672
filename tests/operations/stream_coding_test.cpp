// The compact save's lossless codings: content streams and CMaps written
// again with less between their tokens, tables under a PNG predictor. Pages
// must draw the same and text read the same.
#include <gtest/gtest.h>

#include <string>

#include "operations/operations.h"
#include "operations/pdf/write/stream_coding.h"
#include "support/pdf_checks.h"
#include "support/raw_pdf.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// Each row gives a content stream and the text expected for it. Numbers lose a plus sign and
// needless zeros, while 1.2.3, --1 and 5- are no plain numbers and stay. White space goes where a
// delimiter already parts two tokens, so "Tf  (" becomes "Tf(", but "12 w" keeps its space. A
// comment counts as white space. From ID on nothing is changed, so even the 1.50 after the inline
// image keeps its zero.
TEST(StreamCoding, ContentTokensKeepTheirOrderAndValue) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: left as it was
  };
  const Case cases[] = {
      {"0.000 100.0 -.5 -0.50 +3 007 -0 .0 1.2.3 --1 5- 12 w", "0 100 -.5 -.5 3 7 0 0 1.2.3 --1 5- 12 w"},
      {"  BT\n /F1   12  Tf  ( a (b) \\) c ) Tj  ET \n", " BT/F1 12 Tf( a (b) \\) c )Tj ET\n"},
      {"[ (A) -250.0 <41 42> ] TJ % a comment\n0 g", "[(A)-250<41 42>]TJ 0 g"},
      {"/P << /MCID 0 /Alt (x\\(y) >> BDC EMC", "/P<</MCID 0/Alt(x\\(y)>>BDC EMC"},
      {"q  BI /W 1 /H 1 /BPC 8 /CS /G ID \n\xff  EI  Q  1.50 w", "q BI/W 1/H 1/BPC 8/CS/G ID \n\xff  EI  Q  1.50 w"},
      {"(open string Tj", nullptr},
      {"<4142 Tj", nullptr},
      {"a) Tj", nullptr},
      {"0 g", nullptr},  // nothing to gain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // No value comes back both for text that cannot be split into tokens, such as a string left
    // open, and for text that would not get shorter.
    const std::optional<std::string> out = pdf::tighter_content(c.in);
    if (c.out)
      EXPECT_EQ(out.value_or("(none)"), c.out);
    else
      EXPECT_FALSE(out) << *out;
  }
}

// Content split over two streams at a space, a form, an inline image, text
// with escaped strings, a CMap for its text, and a shading whose sampled
// function is a smooth table.
void write_odd_tokens_pdf(const std::string& path) {
  RawPdf pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve(), page = pdf.reserve();
  const int first = pdf.add_stream("", "% drawn by hand\n0.000 0 1.0 rg\t+10 010 50.50 50 re f\n");
  // The image is 2 by 2 pixels of one byte, so its data is four bytes: a space, 0xFF and the
  // letters E and I. A scan that took the first "EI" for the end would cut the data short.
  const int second = pdf.add_stream(
      "",
      " q 1 0 0 1 100.0 100.0 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \n\x20\xff\x45\x49 EI Q\n"
      "BT /F1 14.000 Tf 20 150 Td (a \\(b\\) c\\\\) Tj [(x) -250.0 <4142>] TJ ET\n"
      "/Fm1 Do q 0 0 200 40 re W n /Sh1 sh Q % the end");
  const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [ 0 0 200 200 ]",
                                  "  0.5 0 0 rg 150.0 150.00 -.5 0 re 150 150 30 30 re f  % square\n");
  std::string samples;
  // 256 colours of three bytes, one rising by 1, one falling by 1 and one rising by 1 at every
  // second step. Rows this close to their neighbours are what a PNG predictor turns into small,
  // repeating values.
  for (int i = 0; i < 256; ++i) samples += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
  const int function = pdf.add_stream(
      "/FunctionType 0 /Domain [ 0 1 ] /Range [ 0 1 0 1 0 1 ] /Size [ 256 ] /BitsPerSample 8", samples);
  // Maps the code of "a" to U+0042 and that of "b" to U+0043, so the extracted text differs from
  // the codes in the content. If the rewritten CMap lost an entry, the pdftotext comparison would
  // show it.
  const int cmap = pdf.add_stream(
      "", "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CMapName /Test-UCS def\n"
          "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n2 beginbfchar\n<61> <0042>\n<62> <0043>\n"
          "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [ " + ref(page) + " ] /Count 1 >>");
  pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [ 0 0 200 200 ] /Contents [ " + ref(first) +
                    " " + ref(second) + " ] /Resources << /XObject << /Fm1 " + ref(form) +
                    " >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + ref(cmap) +
                    " >> >> /Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [ 0 0 200 0 ]"
                    " /Function " + ref(function) + " >> >> >> >>");
  pdf.write(path, catalog);
}

TEST(StreamCoding, PagesDrawTheSameFromTighterStreams) {
  TempDir in, out;
  const std::string file = in / "odd.pdf";
  write_odd_tokens_pdf(file);
  const std::string result = compress_pdf(file, nullptr, out.path()).out_path;

  const RunResult check = qpdf_check(result);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const std::vector<Raster> before = render_pages(file, 72), after = render_pages(result, 72);
  ASSERT_EQ(after.size(), 1u);
  // Compares every sample of the page; a lossless rewrite allows no difference at all.
  EXPECT_EQ(before[0].rgb, after[0].rgb);
  EXPECT_EQ(run({"pdftotext", result, "-"}).out, run({"pdftotext", file, "-"}).out);

  const PdfInspector original(file), written(result);
  const Json& contents = written.page(0)["/Contents"];
  // Compares sizes after decoding, so the content itself must have become shorter and not merely
  // better compressed. Both pages still list their contents as an array, and the first stream of
  // each is taken.
  EXPECT_LT(written.lossless_stream(contents[0].string).size(),
            original.lossless_stream(original.page(0)["/Contents"][0].string).size());
  const std::string function = written.page(0)["/Resources"]["/Shading"]["/Sh1"]["/Function"].string;
  // Predictor 15 stands for PNG filters where each row names its own type. The source table had no
  // filter, so this shows the save added one.
  EXPECT_EQ(written.object(function)["/DecodeParms"]["/Predictor"].dump(), "15");
  const std::string original_function = original.page(0)["/Resources"]["/Shading"]["/Sh1"]["/Function"].string;
  // With the predictor undone, the table must be the same 768 bytes as before.
  EXPECT_EQ(written.lossless_stream(function), original.lossless_stream(original_function));
}

}  // namespace
}  // namespace sheafly
