// split_pdf: one file per page in a new time-stamped folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <set>
#include <thread>
#include <tuple>

#include "op_test_util.h"
#include "operations/operations.h"
#include "support/image_data.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/raw_pdf.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// Uses local time, so the folder names built from it match only if the split stamps its folders in
// local time too. A result such as 20240131_235959 takes 15 characters of the 32.
std::string stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

// The 4 in %04d is a minimum width: page 1 gives report_page0001.pdf, while 10000 gives
// long_page10000.pdf and loses no digit. The 16-byte buffer has room for the longest int with its
// sign.
std::string page_name(const std::string& stem, int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", n);
  return stem + "_page" + digits + ".pdf";
}

TEST(Split, WritesEachPageIntoATimeStampedFolder) {
  TempDir in, out;
  const std::string file = in / "report.pdf";
  PdfSpec spec = text_pdf(3, "Report");
  // The three pages are made to differ, so a mixed-up order shows when they are compared: the
  // second one draws the image and the third is 300 wide.
  spec.images = {{90, 60, ColorSpace::gray}};
  spec.pages[1].images = {{0}};
  spec.pages[2].width = 300;
  write_pdf(file, spec);
  FileSnapshot inputs({file});
  ProgressLog log;

  // The clock is read on both sides of the call because the split may cross into the next second.
  // If it starts at 10:00:59 and ends at 10:01:00, the loop below allows both stamps, and the
  // folder may carry either.
  const std::time_t before = std::time(nullptr);
  const SplitResult result = split_pdf(file, log.callback(), out.path());
  const std::time_t after = std::time(nullptr);

  std::set<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) allowed.insert(out / ("report_split_" + stamp(t)));
  EXPECT_TRUE(allowed.count(result.out_dir)) << result.out_dir;
  EXPECT_EQ(result.total, 3);
  EXPECT_EQ(list_dir(out.path()).size(), 1u);
  // Stops the test on a mismatch, since the loop below opens each of these files by name.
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
    // PSNR is infinite only when no sample differs, so this asks for identical pixels and not just
    // for a close match. Pages count from 1 and the rendered source from 0, hence k - 1.
    EXPECT_EQ(psnr(rendered[0], source[k - 1]), std::numeric_limits<double>::infinity()) << page;
  }

  // One report for each finished page, as a fraction of the total. The last is compared exactly,
  // because it has to be 1.0 itself and not a rounded sum close to it.
  ASSERT_EQ(log.values.size(), 3u);
  EXPECT_DOUBLE_EQ(log.values[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(log.values[1], 2.0 / 3);
  EXPECT_EQ(log.values[2], 1.0);
  EXPECT_TRUE(inputs.changed().empty());
}

TEST(Split, ManyPagesKeepTheirOrderNamesAndInheritedAttributes) {
  TempDir in, out;
  // The stem holds a dot and characters outside ASCII. Only the final .pdf may be cut off, so the
  // folder starts with 資料.v2_split_ and cutting at the first dot would fail the checks below.
  const std::string file = in / "資料.v2.pdf";
  PdfSpec spec = text_pdf(12, "Sheet");
  spec.inherited = true;
  spec.images = {{80, 80, ColorSpace::indexed}};
  spec.pages[4].images = {{0}};
  // The first page gets a rotation and a width of its own, so it must keep these while the others
  // go on with what they share.
  spec.pages[0].rotate = 270;
  spec.pages[0].width = 240;
  write_pdf(file, spec);

  // None of the three nested folders exists, so the split has to create the whole path. The null
  // callback shows that a caller may do without progress reports.
  const SplitResult result = split_pdf(file, nullptr, out / "not/there/yet");

  EXPECT_EQ(result.total, 12);
  // With 0 as its start, rfind can match only at the very beginning, which makes this a test of
  // the prefix. The time stamp after it is left open.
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
  // The first and last pages and the two where the name grows from four digits to five: 9999 is
  // the last that fits the padding, 10000 the first that goes past it.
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
    // Page i draws image i alone, and each image has its own seed, so the size of a page file
    // tells whether the images of other pages came along.
    spec.images.back().seed = static_cast<unsigned>(i + 1);
    spec.pages[i].images = {{i}};
  }
  write_pdf(file, spec);
  // About the share of one page, as the four pages have an image of the same dimensions each. The
  // limit below is one and a half shares: for a source of 400,000 bytes a page file must stay
  // under 150,000, and one with two of the images would come near 200,000.
  const std::size_t quarter = read_bytes(file).size() / 4;

  const SplitResult result = split_pdf(file, nullptr, out.path());
  for (int k = 1; k <= 4; ++k) {
    const std::string page = result.out_dir + "/" + page_name("photos", k);
    EXPECT_LT(read_bytes(page).size(), quarter * 3 / 2) << page << " carries other pages' images";
    // The page file still calls its image by the name it had in the source: page 1 keeps Im0, page
    // 4 keeps Im3.
    EXPECT_EQ(PdfInspector(page).page_images(0).count("Im" + std::to_string(k - 1)), 1u) << page;
  }
}

// Text for ASCII85Decode, 'z' for zero groups, lines of 64 characters.
std::string ascii85(const std::string& bytes) {
  // Four bytes at a time are read as one big-endian number and written as five base-85 digits. A
  // last group of n bytes is filled up with zeros and only its first n + 1 digits are kept: the
  // single byte "a" gives 0x61000000, whose digits begin with 31 and 14, so the result is "@/~>".
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // The short form stands for four zero bytes, so a shorter last group may not use it: one zero
    // byte at the end is written as "!!".
    if (n == 4 && group == 0) {
      out += 'z';
    } else {
      char digits[5];
      // Fills the digits from the last to the first, as each remainder is the lowest digit left.
      // Five are enough for any 32-bit value, since 85 to the fifth power is above 2 to the 32nd,
      // and the highest digit, 84, becomes 'u'.
      for (int k = 4; k >= 0; --k, group /= 85) digits[k] = static_cast<char>('!' + group % 85);
      out.append(digits, n + 1);
    }
    // True for every 64th group (i = 252, 508 and so on), so a line carries 256 bytes of input.
    // Decoders skip the line breaks.
    if (i % 256 == 252) out += '\n';
  }
  return out + "~>";
}

std::string ascii_hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The high half comes first: 0x4A becomes "4A". The loop variable must be unsigned, or bytes
  // from 0x80 up would give a negative index.
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out + ">";
}

// Streams stored behind ASCII filters (old printer drivers' habit) are written
// with those filters undone and the rest kept byte for byte, and drawn the
// same. Text that is not strictly ASCII85 stays as it is.
TEST(Split, AsciiFiltersInFrontAreUndone) {
  const std::string samples = smooth_samples(64, 48, 3, 5);
  const std::string jpeg_bytes = jpeg(samples, 64, 48, 3, 80);
  // Each row starts with the filter type 2, followed by 192 differences from the bytes right
  // above, so 48 rows take 48 * 193 = 9264 bytes.
  std::string rows;  // PNG "Up" rows for a predictor
  for (int y = 0; y < 48; ++y) {
    rows += '\x02';
    for (int x = 0; x < 64 * 3; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * 64 * 3 + x;
      // The top row has nothing above it and is stored as it is. Differences wrap at 256: a 10
      // below a 250 is stored as 16, and the decoder gets 250 + 16 = 266, which is 10 again.
      rows += static_cast<char>(samples[at] - (y ? samples[at - 64 * 3] : 0));
    }
  }
  const std::string content =
      "q 200 0 0 150 50 600 cm /Im0 Do Q q 200 0 0 150 300 600 cm /Im1 Do Q q 200 0 0 150 50 400 cm /Im2 Do Q\n"
      "BT /F1 18 Tf 50 300 Td (Behind ASCII85) Tj ET\n";
  const std::string image = "/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 ";
  RawPdf pdf;
  // Numbers are reserved ahead of the bodies because the page names its parent and the parent
  // names its page. Both bodies are set once the page has its number.
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int jpeg_hex = pdf.add_stream(image + "/Filter [/ASCIIHexDecode /DCTDecode]", ascii_hex(jpeg_bytes));
  // Filters and their parameters are parallel lists, here null for the ASCII filter and the
  // predictor for Flate. When the first filter goes, its null has to go too, or the predictor
  // would no longer belong to Flate.
  const int predicted = pdf.add_stream(
      image + "/Filter [/A85 /FlateDecode] /DecodeParms [null << /Predictor 12 /Colors 3 /Columns 64 >>]",
      ascii85(flate(rows)));
  std::string unended = ascii85(samples);
  unended.resize(unended.size() - 2);  // no "~>": readers guess where it ends
  const int open_ended = pdf.add_stream(image + "/Filter /ASCII85Decode", unended);
  const int contents = pdf.add_stream("/Filter [/ASCII85Decode /FlateDecode]", ascii85(flate(content)));
  const int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Contents " +
                           ref(contents) + " /Resources << /Font << /F1 " + ref(font) + " >> /XObject << /Im0 " +
                           ref(jpeg_hex) + " /Im1 " + ref(predicted) + " /Im2 " + ref(open_ended) + " >> >> >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  TempDir in, out;
  const std::string file = in / "ascii.pdf";
  pdf.write(file, catalog);

  const SplitResult result = split_pdf(file, nullptr, out.path());
  const std::string written = result.out_dir + "/" + page_name("ascii", 1);
  EXPECT_EQ(qpdf_check(written).exit_code, 0);
  EXPECT_EQ(psnr(render_page(written, 1, 72), render_page(file, 1, 72)), std::numeric_limits<double>::infinity());
  EXPECT_NE(run({"pdftotext", written, "-"}).out.find("Behind ASCII85"), std::string::npos);

  const PdfInspector inspect(written);
  const std::string contents_ref = inspect.page(0)["/Contents"].string;
  EXPECT_EQ(inspect.object(contents_ref)["/Filter"].string, "/FlateDecode");
  // Compares the stored bytes without decoding them: they must be the very Flate data that lay
  // under the ASCII85 text, not the content compressed once more.
  EXPECT_EQ(inspect.raw_stream(contents_ref), flate(content));
  const auto images = inspect.page_images(0);
  // The expected values are JSON text, so names keep their quotes and a missing entry reads null.
  // For the first two images the list of two filters has become the one that remains.
  const struct {
    const char* name;
    std::string filter;
    std::string parms;
  } cases[] = {
      {"Im0", "\"/DCTDecode\"", "null"},
      {"Im1", "\"/FlateDecode\"", "{\"/Colors\":3,\"/Columns\":64,\"/Predictor\":12}"},
      {"Im2", "\"/ASCII85Decode\"", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfImage& img = images.at(c.name);
    EXPECT_EQ(img.dict["/Filter"].dump(), c.filter);
    EXPECT_EQ(img.dict["/DecodeParms"].dump(), c.parms);
  }
  EXPECT_EQ(inspect.raw_stream(images.at("Im0").ref), jpeg_bytes);
  EXPECT_EQ(inspect.raw_stream(images.at("Im1").ref), flate(rows));
  EXPECT_EQ(inspect.raw_stream(images.at("Im2").ref), unended);
}

// Pages that share one resource dictionary of the whole document: each page
// file keeps the fonts its content, the forms it paints and its annotations'
// appearances name, and no other.
TEST(Split, EachPageFileKeepsOnlyTheResourcesItsPageNames) {
  // Position gives the resource name: /F0 is Helvetica, /F3 Helvetica-BoldOblique, /F5 Times-Bold.
  // The expected sets below follow from these positions.
  const std::vector<std::string> fonts = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                          "Helvetica-BoldOblique", "Times-Roman", "Times-Bold",
                                          "Times-Italic", "Times-BoldItalic", "Courier", "Courier-Bold"};
  RawPdf pdf;
  // The shared dictionary is reserved as well, because it lists the form while the form names it
  // as its own resources.
  const int catalog = pdf.reserve(), pages = pdf.reserve(), shared = pdf.reserve();
  std::string font_entries;
  for (std::size_t i = 0; i < fonts.size(); ++i)
    font_entries += " /F" + std::to_string(i) + " " +
                    ref(pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /" + fonts[i] + " >>"));
  // Painted by the first page, this form points back to the dictionary with all ten fonts.
  // Trimming the page's own resources is therefore not enough, as the form would bring every font
  // along again.
  const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 100] /Resources " + ref(shared),
                                  "BT /F3 18 Tf 10 10 Td (In a form) Tj ET");
  pdf.set(shared, "<< /Font <<" + font_entries + " >> /XObject << /Fm0 " + ref(form) + " >> >>");
  const int appearance = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources " + ref(shared),
                                        "BT /F4 14 Tf 5 20 Td (Noted) Tj ET");
  // No page content uses /F4; it is reached only through this annotation, whose normal appearance
  // draws with it.
  const int note = pdf.add("<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 150] /DA (/F4 14 Tf) /AP << /N " +
                           ref(appearance) + " >> >>");
  const int first = pdf.add_stream("", "BT /F1 24 Tf 72 700 Td (One) Tj /F2 24 Tf (Two) Tj ET "
                                       "q 1 0 0 1 72 400 cm /Fm0 Do Q");
  const int second = pdf.add_stream("", "BT /F5 24 Tf 72 700 Td (Five) Tj ET");
  const int page1 = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources " +
                            ref(shared) + " /Contents " + ref(first) + " /Annots [" + ref(note) + "] >>");
  const int page2 = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources " +
                            ref(shared) + " /Contents " + ref(second) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page1) + " " + ref(page2) + "] /Count 2 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  TempDir in, out;
  const std::string file = in / "shared.pdf";
  pdf.write(file, catalog);

  const SplitResult result = split_pdf(file, nullptr, out.path());
  // Page 1 names /F1 and /F2 itself, /F3 through the form and /F4 through the annotation, which
  // makes four fonts. Page 2 names /F5 alone.
  const struct {
    int page;
    std::set<std::string> kept;
  } cases[] = {{1, {"Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman"}},
               {2, {"Times-Bold"}}};
  for (const auto& c : cases) {
    const std::string page = result.out_dir + "/" + page_name("shared", c.page);
    EXPECT_EQ(qpdf_check(page).exit_code, 0) << page;
    // Rewritten without object streams and in qpdf's plain layout, the font dictionaries can be
    // searched as text. The name must be followed by a line break or a space, or Helvetica would
    // also be found inside Helvetica-Bold.
    const RunResult plain = run({"qpdf", "--qdf", "--object-streams=disable", page, "-"});
    std::set<std::string> kept;
    for (const std::string& font : fonts)
      if (plain.out.find("/BaseFont /" + font + "\n") != std::string::npos ||
          plain.out.find("/BaseFont /" + font + " ") != std::string::npos)
        kept.insert(font);
    EXPECT_EQ(kept, c.kept) << page;
    EXPECT_EQ(psnr(render_page(page, 1, 72), render_page(file, c.page, 72)), std::numeric_limits<double>::infinity())
        << page;
  }
}

// Two files of the same name split in the same second (and the folder names
// of the next seconds already taken by someone else): each split gets a folder
// of its own, and nothing already there is touched.
TEST(Split, SplitsInTheSameSecondNeverShareAFolder) {
  TempDir in, out;
  ASSERT_EQ(mkdir((in / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((in / "b").c_str(), 0755), 0);
  write_pdf(in / "a/report.pdf", text_pdf(9, "First"));
  write_pdf(in / "b/report.pdf", text_pdf(3, "Second"));
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> planted;
  // Takes the plain names of this second and the next four, so both splits meet a taken name if
  // they begin within that time.
  for (std::time_t t = now; t < now + 5; ++t) {
    planted.push_back(out / ("report_split_" + stamp(t)));
    ASSERT_EQ(mkdir(planted.back().c_str(), 0755), 0);
    // The planted file has the name the split gives its own first page, so a split that reused the
    // folder would overwrite it and be noticed below.
    write_bytes(planted.back() + "/" + page_name("report", 1), "someone else's page");
  }

  const SplitResult first = split_pdf(in / "a/report.pdf", nullptr, out.path());
  const SplitResult second = split_pdf(in / "b/report.pdf", nullptr, out.path());

  // Each takes the first free name after the planted folder of its second.
  const std::string first_base = first.out_dir.substr(0, first.out_dir.size() - 2);
  // Without its last two characters the name must be one of the planted folders; the next check
  // then requires those characters to be "_1".
  EXPECT_NE(std::find(planted.begin(), planted.end(), first_base), planted.end()) << first.out_dir;
  EXPECT_EQ(first.out_dir, first_base + "_1");
  // Two results are right. In the same second the plain name and "_1" are both taken, which leaves
  // "_2"; if the clock has moved on, the second split gets "_1" behind the next planted folder.
  EXPECT_TRUE(second.out_dir == first_base + "_2" ||
              (second.out_dir.substr(second.out_dir.size() - 2) == "_1" && second.out_dir != first.out_dir))
      << second.out_dir;
  for (const std::string& folder : planted) {
    EXPECT_EQ(list_dir(folder), std::vector<std::string>{page_name("report", 1)}) << folder;
    EXPECT_EQ(read_bytes(folder + "/" + page_name("report", 1)), "someone else's page") << folder;
  }
  // Page counts of 9 and 3 and the different texts show that each folder holds the pages of its
  // own source and none of the other's.
  for (const auto& [result, source, pages] :
       {std::tuple{first, in / "a/report.pdf", 9}, std::tuple{second, in / "b/report.pdf", 3}}) {
    ASSERT_EQ(list_dir(result.out_dir).size(), static_cast<std::size_t>(pages)) << result.out_dir;
    for (int k = 1; k <= pages; ++k)
      EXPECT_EQ(psnr(render_page(result.out_dir + "/" + page_name("report", k), 1), render_page(source, k)),
                std::numeric_limits<double>::infinity())
          << result.out_dir << " page " << k;
  }
}

// Two splits at once (a double Run, two command lines) race for the same name.
TEST(Split, ConcurrentSplitsGetFoldersOfTheirOwn) {
  TempDir in, out;
  write_pdf(in / "report.pdf", text_pdf(6));
  SplitResult results[2];
  {
    // Each thread writes its own element of the array, and the results are read only after the
    // join, so they need no lock.
    std::thread other([&] { results[1] = split_pdf(in / "report.pdf", nullptr, out.path()); });
    results[0] = split_pdf(in / "report.pdf", nullptr, out.path());
    other.join();
  }
  EXPECT_NE(results[0].out_dir, results[1].out_dir);
  for (const SplitResult& result : results) EXPECT_EQ(list_dir(result.out_dir).size(), 6u) << result.out_dir;
}

TEST(Split, AFailureKeepsTheFinishedPagesAndNoTemporaryFile) {
  TempDir in, out;
  const std::string file = in / "report.pdf";
  write_pdf(file, text_pdf(3));
  FileSnapshot inputs({file});
  // Page 2 cannot be written: once page 1 is, a folder takes its name. It is
  // never replaced.
  std::string folder;
  int reports = 0;
  // Runs inside split_pdf. The stage is tested first, so only splitting reports are counted, and
  // just the first of them, which comes when page 1 is finished, plants the obstacle.
  const auto plant = [&](const Progress& p) {
    if (p.stage != Stage::splitting || ++reports > 1) return;
    // The folder name holds a time stamp the test cannot know ahead, so it is taken from the
    // listing, where it must be the only entry. A failed ASSERT here leaves the callback, not the
    // test.
    ASSERT_EQ(list_dir(out.path()).size(), 1u);
    folder = out / list_dir(out.path())[0];
    ASSERT_EQ(mkdir((folder + "/" + page_name("report", 2)).c_str(), 0755), 0);
  };

  try {
    split_pdf(file, plant, out.path());
    ADD_FAILURE() << "page 2 replaced a folder";
  } catch (const OperationError& e) {
    // The message has to carry the system's own text for a name already taken, so that the user
    // learns the cause.
    EXPECT_NE(std::string(e.what()).find("File exists"), std::string::npos) << e.what();
  }

  // The second entry is the planted folder itself. No page 3 and no temporary file may be next to
  // it: the split stops at the first page it cannot write.
  EXPECT_EQ(list_dir(folder), (std::vector<std::string>{page_name("report", 1), page_name("report", 2)}));
  EXPECT_EQ(page_count(folder + "/" + page_name("report", 1)), 1);
  // Page 2 failed and must not have been reported as done.
  EXPECT_EQ(reports, 1);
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
  // The refusal has to come before the output folder is made and before the first progress report.
  EXPECT_TRUE(list_dir(out.path()).empty());
  EXPECT_TRUE(log.values.empty());
}

}  // namespace
}  // namespace sheafly
