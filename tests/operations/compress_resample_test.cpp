// compress_pdf shrinks images that every page shows far sharper than print
// needs, and leaves alone those it cannot measure or must not change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress_test_util.h"
#include "support/pdf_checks.h"
#include "support/image_data.h"
#include "support/pdf_fixture.h"
#include "support/raw_pdf.h"

namespace sheafly {
namespace {

using namespace test;

// Each case's image is named Im<k> and drawn on page k (and, for one, on a
// page after them all); 72 x 54 points is 1 x 0.75 inches.
TEST(CompressResample, ImagesShownSharperThanPrintShrinkToPrintResolutionWhereTheyAreShownLargest) {
  using How = Placement::How;
  // At 72 points wide the 2400 pixels fill one inch, and the 1800 rows fill 0.75 inches at 54
  // points, so both axes come to 2400 ppi.
  ImageSpec photo = jpeg_image(2400, 1800, 90);
  ImageSpec masked{1200, 900};
  masked.soft_mask = true;
  ImageSpec diagram{1200, 900};  // flat colour and thin strokes: graphics
  diagram.flat = true;
  diagram.text_strokes = true;
  ImageSpec stencil{1200, 900};
  stencil.stencil = true;
  struct ResampleCase {
    const char* what;
    ImageSpec image;
    Placement placement;
    int width, height;  // afterwards
  };
  // The list index ties three things together: the image Im<k>, the page it is drawn on and the
  // first number of its placement. A case inserted in the middle means renumbering the placements
  // after it. The expected 300 x 225 is 300 ppi over 1 x 0.75 inches. In the 144 x 216 case, 1200
  // pixels over 2 inches give 600 ppi but 900 over 3 inches give 300, so the image is expected to
  // keep its size.
  const std::vector<ResampleCase> cases = {
      {"JPEG photograph at 2400 ppi", photo, {0, 0, 72, 54}, 300, 225},
      {"the same, also shown at 400 ppi on the last page", photo, {1, 0, 72, 54}, 2400, 1800},
      {"with a soft mask, at 1200 ppi", masked, {2, 0, 72, 54}, 300, 225},
      {"through two nested forms", {1200, 900}, {3, 2, 72, 54}, 300, 225},
      {"CMYK JPEG", jpeg_image(1200, 900, 90, 0, ColorSpace::cmyk), {4, 0, 72, 54}, 300, 225},
      {"Decode array", with({1200, 900}, &ImageSpec::decode_array), {5, 0, 72, 54}, 300, 225},
      {"graphics", diagram, {6, 0, 72, 54}, 300, 225},
      {"shown at 600 ppi one way, 300 the other", {1200, 900}, {7, 0, 144, 216}, 1200, 900},
      {"stencil mask", stencil, {8, 0, 72, 54}, 1200, 900},
      {"1-bit", {1200, 900, ColorSpace::gray, 1}, {9, 0, 72, 54}, 1200, 900},
      {"only inside a pattern tile", {1200, 900}, {10, 0, 72, 54, How::pattern_tile}, 1200, 900},
      {"listed, never drawn", {1200, 900}, {11, 0, 72, 54, How::listed_only}, 1200, 900},
  };
  PdfSpec spec;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    spec.images.push_back(cases[i].image);
    // Seeds start at 1 and differ from case to case, so two cases with the same dimensions do not
    // share a seed.
    spec.images.back().seed = static_cast<unsigned>(i + 1);
    spec.pages.push_back({cases[i].what, {cases[i].placement}, 240, 260});
  }
  // This page goes in after the loop so that page numbers below still equal case numbers. Im1
  // spans 432 points, 6 inches, so its 2400 pixels make 400 ppi, and 1800 over 4.5 inches make the
  // same. This larger showing must outweigh the 2400 ppi one on page 1.
  spec.pages.push_back({"Im1 at 400 ppi", {{1, 0, 432, 324}}, 460, 380});
  Compressed c(spec);
  expect_valid_output(c, static_cast<int>(spec.pages.size()));
  EXPECT_LT(c.result.new_size * 3, c.input_size) << "the large images shrink";

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<Raster> old_pages = render_pages(c.file, 300), new_pages = render_pages(c.result.out_path, 300);
  // The page count has to be settled here, since back() on an empty list further down would be
  // undefined.
  ASSERT_EQ(new_pages.size(), spec.pages.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string name = "Im" + std::to_string(i);
    // at() throws when the name is gone, so a dropped image fails the test instead of passing as
    // one with no size.
    const PdfImage image = after.page_images(static_cast<int>(i)).at(name);  // a copy: the map is a temporary
    EXPECT_EQ(image.dict["/Width"].number, cases[i].width);
    EXPECT_EQ(image.dict["/Height"].number, cases[i].height);
    if (cases[i].image.soft_mask) {
      // The image dictionary holds a reference to its mask, which has to be looked up as an object
      // of its own before its size can be read.
      const Json& mask = after.object(image.dict["/SMask"].string);
      EXPECT_EQ(mask["/Width"].number, cases[i].width) << "the soft mask shrinks with its image";
      EXPECT_EQ(mask["/Height"].number, cases[i].height);
    }
    // Going from 1200 x 900 to 300 x 225 leaves a sixteenth of the pixels, so asking for under a
    // quarter of the bytes leaves room for a change of coding.
    if (cases[i].width != cases[i].image.width) {
      EXPECT_LT(after.raw_stream(image.ref).size() * 4,
                before.raw_stream(before.page_images(static_cast<int>(i)).at(name).ref).size());
    }
    // At the resolution the page shows: print's.
  }
  // The last page shows Im1, which kept its pixel count but may have been coded again, so the
  // pages need to be close rather than identical.
  EXPECT_GE(psnr(new_pages.back(), old_pages.back()), 32.0);
}

// An annotation's appearance is drawn as much as the page's content: an
// image that the content shows at 2400 ppi but an appearance shows at 400
// keeps its size; the one beside it, only in the content, shrinks.
TEST(CompressResample, AnnotationAppearancesCountAsPlacements) {
  RawPdf w;
  // The catalogue and the page tree get their numbers first because the page names its parent
  // before the tree, which lists the page, can be written.
  const int catalog = w.reserve(), pages = w.reserve();
  const std::string samples = smooth_samples(2400, 1800, 3, 7);
  const std::string dict = "/Type /XObject /Subtype /Image /Width 2400 /Height 1800 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8 /Filter /DCTDecode";
  const int in_appearance = w.add_stream(dict, jpeg(samples, 2400, 1800, 3, 90));
  const int content_only = w.add_stream(dict, jpeg(smooth_samples(2400, 1800, 3, 8), 2400, 1800, 3, 90));
  const int appearance = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 432 324] /Resources << /XObject "
                                      "<< /Big " + ref(in_appearance) + " >> >>",
                                      "q 432 0 0 324 0 0 cm /Big Do Q");
  // The rectangle is 432 x 324 points, the same as the form's BBox, so the appearance is drawn
  // unscaled and /Big comes out at 2400 pixels over 6 inches, 400 ppi.
  const int annot = w.add("<< /Type /Annot /Subtype /Stamp /Rect [20 100 452 424] /F 4 /AP << /N " +
                          ref(appearance) + " >> >>");
  // Both images are drawn at 72 x 54 points, 2400 ppi, and end at height 74, below the annotation
  // that starts at 100, so nothing overlaps.
  const int content = w.add_stream("", "q 72 0 0 54 20 20 cm /Im0 Do Q q 72 0 0 54 120 20 cm /Im1 Do Q");
  const int page = w.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 480 450] /Resources << /XObject "
                         "<< /Im0 " + ref(in_appearance) + " /Im1 " + ref(content_only) + " >> >> /Contents " +
                         ref(content) + " /Annots [" + ref(annot) + "] >>");
  w.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  w.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  TempDir in, out;
  const std::string file = in / "in.pdf";
  write_bytes(file, w.bytes(catalog));
  const CompressResult result = compress_pdf(file, {}, out.path());
  EXPECT_EQ(qpdf_check(result.out_path).exit_code, 0);

  const PdfInspector after(result.out_path);
  const auto images = after.page_images(0);
  // Im0 and the appearance's /Big are the same object, so the width read through the page's
  // resources is also the one the annotation gets.
  EXPECT_EQ(images.at("Im0").dict["/Width"].number, 2400) << "shown at 400 ppi in the appearance";
  EXPECT_EQ(images.at("Im1").dict["/Width"].number, 300);
  EXPECT_GE(psnr(render_page(result.out_path, 1, 300), render_page(file, 1, 300)), 32.0);
}

}  // namespace
}  // namespace sheafly
