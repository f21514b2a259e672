// compress_pdf: smaller at the same pixels. JPEGs written with tables fitted to
// them, JPEGs left as they are coded anew without loss, images that Flate
// stores smaller than JPEG kept lossless, and a bar that moves while the
// file is written.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "compress_test_util.h"
#include "support/image_data.h"
#include "support/raw_pdf.h"

namespace sheafly {
namespace {

using namespace test;

// Flate level 0 stores the samples without compressing them, which the cases below use for input
// that is Flate by name but as large as raw data.
ImageSpec flat_image(int w, int h, ColorSpace cs, Filter filter, int flate_level = 6) {
  ImageSpec s{w, h, cs, 8, filter};
  s.flat = true;
  s.flate_level = flate_level;
  return s;
}

// Smooth enough for a faithful JPEG, yet Flate stores it smaller still.
ImageSpec wave_image(Filter filter) {
  ImageSpec s{300, 300, ColorSpace::rgb, 8, filter};
  s.wave = true;
  return s;
}

TEST(CompressSize, JpegsLeftAsTheyAreAreCodedAnewWithoutLossUnlessUnusual) {
  ImageSpec arithmetic = jpeg_image(300, 300, 60);
  // The arithmetic-coded file is transcoded from an ordinary JPEG of the same size and quality as
  // the first case, so the entropy coding is what sets it apart.
  arithmetic.jpeg_bytes = jpegtran({"-arithmetic"}, jpeg(smooth_samples(300, 300, 3, 1), 300, 300, 3, 60));
  // The flag tells which of two outcomes is due: a smaller stream with the same pixels, or the
  // very same bytes.
  struct Case {
    ImageCase image;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {{"small RGB JPEG", jpeg_image(300, 300, 60)}, true},
      {{"small grey JPEG", jpeg_image(300, 300, 60, 0, ColorSpace::gray)}, true},
      {{"JPEG of 49999", jpeg_image(200, 200, 90, 49999)}, true},
      {{"small JPEG with Decode array", with(jpeg_image(200, 200, 80), &ImageSpec::decode_array)}, true},
      {{"49 x 500 JPEG", jpeg_image(49, 500, 80)}, true},
      {{"CMYK JPEG", jpeg_image(300, 300, 60, 0, ColorSpace::cmyk)}, false},
      {{"arithmetic-coded JPEG", arithmetic}, false},
  };
  // The images are copied out in list order, one to a page, so the index of a case is also its
  // page number in the checks below.
  std::vector<ImageCase> images;
  for (const Case& c : cases) images.push_back(c.image);
  const PdfSpec spec = one_image_per_page(images);
  Compressed c(spec);
  expect_valid_output(c, static_cast<int>(cases.size()));

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  ASSERT_EQ(new_pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].image.what);
    const std::optional<PageImage> image = page_image(before, after, static_cast<int>(i), cases[i].image.image);
    // An empty result means the page has no such image any more, and the lines after this one
    // dereference it.
    ASSERT_TRUE(image) << "the page lost its image";
    // Coding anew without loss may change the stream's length but nothing else about the image, so
    // the dictionaries, Decode array included, must match once /Length is taken out.
    EXPECT_EQ(without_length(image->new_image.dict.dump()), without_length(image->old_image.dict.dump()));
    const std::string stream = after.raw_stream(image->new_image.ref);
    if (cases[i].rewritten) {
      EXPECT_LT(stream.size(), image->old_stream.size());
      // qpdf decodes both JPEGs with its own libjpeg: the same pixels.
      EXPECT_TRUE(after.lossless_stream(image->new_image.ref) == before.lossless_stream(image->old_image.ref))
          << "pixels changed";
    } else {
      EXPECT_TRUE(stream == image->old_stream) << "an unusual JPEG was changed";
    }
    // Infinite PSNR means no pixel differs at all. It is due in both branches, since a recoded
    // JPEG keeps its coefficients and an untouched one keeps its bytes.
    EXPECT_EQ(psnr(new_pages[i], old_pages[i]), std::numeric_limits<double>::infinity());
  }
}

TEST(CompressSize, ReencodedJpegsCarryTablesFittedToThem) {
  const std::vector<ImageCase> cases = {
      {"RGB Flate", {300, 300}},
      {"grey Flate", {300, 300, ColorSpace::gray}},
      {"CMYK Flate", {300, 300, ColorSpace::cmyk}},
      {"large JPEG", jpeg_image(600, 450, 95)},
  };
  Compressed c(one_image_per_page(cases));
  expect_valid_output(c, static_cast<int>(cases.size()));
  const PdfInspector before(c.file), after(c.result.out_path);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::optional<PageImage> image = page_image(before, after, static_cast<int>(i), cases[i].image);
    ASSERT_TRUE(image);
    // The check stops here for anything but a JPEG, because jpegtran below can read nothing else.
    ASSERT_EQ(image->new_image.dict["/Filter"].string, "/DCTDecode");
    // The local name hides the helper function jpeg for the rest of the loop body. Markers are
    // copied along with -copy all, so a difference in size comes from the coding and not from
    // dropped metadata. Equal sizes pass, as when both sides arrive at the same tables.
    const std::string jpeg = after.raw_stream(image->new_image.ref);
    // jpegtran fits tables of its own; it finds nothing left to gain.
    EXPECT_LE(jpeg.size(), jpegtran({"-optimize", "-copy", "all"}, jpeg).size());
  }
}

// Images a JPEG would beat as stored (uncompressed), but not once deflated
// anew, as the final write stores them: they stay lossless.
TEST(CompressSize, ImagesThatFlateStoresSmallerThanJpegStayLossless) {
  const std::vector<ImageCase> cases = {
      {"unfiltered flat RGB", flat_image(300, 300, ColorSpace::rgb, Filter::none)},
      {"unfiltered flat ICC-based RGB", flat_image(300, 300, ColorSpace::icc_rgb, Filter::none)},
      {"stored Flate flat RGB", flat_image(300, 300, ColorSpace::rgb, Filter::flate, 0)},
      {"stored Flate flat grey", flat_image(300, 300, ColorSpace::gray, Filter::flate, 0)},
      {"RunLength wave RGB", wave_image(Filter::run_length)},
      {"stored Flate photo-like RGB", flat_image(300, 300, ColorSpace::rgb, Filter::flate, 0)},
  };
  std::vector<ImageCase> images = cases;
  // The last case starts as a copy of a flat one and becomes photo-like here, in images but not in
  // cases. Later code must therefore take the image from images and may use cases for the labels
  // and the count.
  images.back().image.flat = false;
  Compressed c(one_image_per_page(images));
  expect_valid_output(c, static_cast<int>(cases.size()));

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::optional<PageImage> image = page_image(before, after, static_cast<int>(i), images[i].image);
    ASSERT_TRUE(image);
    // The photo-like case is the counterexample: deflating does not beat JPEG there, so the
    // lossless checks below do not apply to it.
    if (i + 1 == cases.size()) {
      EXPECT_EQ(image->new_image.dict["/Filter"].string, "/DCTDecode") << "a photo still becomes a JPEG";
      continue;
    }
    EXPECT_NE(image->new_image.dict["/Filter"].string, "/DCTDecode");
    // Decoded samples are compared, not stored bytes, because the stream is expected to be
    // deflated anew and so to differ as stored.
    EXPECT_TRUE(after.lossless_stream(image->new_image.ref) == before.lossless_stream(image->old_image.ref));
    EXPECT_EQ(psnr(new_pages[i], old_pages[i]), std::numeric_limits<double>::infinity());
  }
  expect_progress(c.log.values, static_cast<int>(cases.size()), static_cast<int>(cases.size()), 1);

  // No image made lossy leaves the file larger than qpdf's lossless best.
  TempDir dir;
  // By default qpdf copies streams that are already Flate as they are. With --recompress-flate it
  // deflates the stored ones too, which makes this a strict bound instead of one padded with
  // uncompressed samples.
  const RunResult q = run({"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9",
                           c.file, dir / "qpdf.pdf"});
  ASSERT_EQ(q.exit_code, 0) << q.err;
  EXPECT_LE(c.result.new_size, read_bytes(dir / "qpdf.pdf").size());
}

// A protected input's final write is qpdf's: there too a RunLength image
// whose samples Flate stores smaller than JPEG stays lossless, deflated anew.
TEST(CompressSize, RunLengthImagesOfAProtectedInputStayLossless) {
  const ImageSpec image = wave_image(Filter::run_length);
  TempDir in, out;
  // The plain file exists just to be encrypted: qpdf reads it in the next step and writes in.pdf,
  // which is the one compressed and compared.
  write_pdf(in / "plain.pdf", one_image_per_page({{"RunLength wave RGB", image}}));
  // No user password: the tools read it as they read the plain file.
  const RunResult locked = run({"qpdf", "--encrypt", "", "owner", "256", "--", in / "plain.pdf", in / "in.pdf"});
  ASSERT_EQ(locked.exit_code, 0) << locked.err;
  const CompressResult result = compress_pdf(in / "in.pdf", nullptr, out.path());
  EXPECT_EQ(qpdf_check(result.out_path).exit_code, 0);

  const PdfInspector before(in / "in.pdf"), after(result.out_path);
  const std::optional<PageImage> found = page_image(before, after, 0, image);
  ASSERT_TRUE(found);
  // A RunLength stream copied through would keep its old filter, so this name shows that the
  // samples were really deflated anew, and the size check below shows that it paid.
  EXPECT_EQ(found->new_image.dict["/Filter"].string, "/FlateDecode");
  EXPECT_TRUE(after.lossless_stream(found->new_image.ref) == before.lossless_stream(found->old_image.ref));
  EXPECT_LT(after.raw_stream(found->new_image.ref).size(), found->old_stream.size());
}

// The quantisation tables of a JPEG, which tell the quality it was made at.
std::string quantisation_tables(const std::string& jpeg_bytes) {
  // The tables are gathered in file order, each segment's payload whole, identifier bytes
  // included, so two results are equal when both the values and their layout agree. Input shorter
  // than six bytes gives an empty string.
  std::string tables;
  // The walk starts at 2, past the start-of-image marker, which has no length. Every later step
  // needs four bytes: 0xFF, the marker and a two-byte length.
  for (std::size_t at = 2; at + 4 <= jpeg_bytes.size();) {
    if (static_cast<unsigned char>(jpeg_bytes[at]) != 0xFF) break;
    const int marker = static_cast<unsigned char>(jpeg_bytes[at + 1]);
    // The length is big-endian and counts its own two bytes but not the marker. For 0x00 0x43 it
    // is 67: the payload is the 65 bytes from at + 4, one identifier and 64 values, and the next
    // segment starts at at + 69.
    const std::size_t length =
        static_cast<unsigned char>(jpeg_bytes[at + 2]) * 256u + static_cast<unsigned char>(jpeg_bytes[at + 3]);
    if (marker == 0xDB) tables += jpeg_bytes.substr(at + 4, length - 2);
    // Entropy-coded data follows the start-of-scan segment and has no segment lengths to step by,
    // so the walk has to end here.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return tables;
}

// A photograph takes the ordinary quality however grainy it is: JPEG smooths
// grain without visible harm. Graphics (text strokes on flat colour, as in a
// screenshot) stay lossless or take a higher quality: decoded by poppler, no
// tile of them rings.
TEST(CompressSize, PhotographsTakeTheOrdinaryQualityAndGraphicsStayClean) {
  ImageSpec grainy{400, 300};
  grainy.grain = 30;
  // Both inputs are stored uncompressed, 400 x 300 x 3 = 360000 bytes of samples apiece, which is
  // what makes the halving demanded at the end a modest one.
  grainy.flate_level = 0;
  ImageSpec screenshot = flat_image(400, 300, ColorSpace::rgb, Filter::flate, 0);
  screenshot.text_strokes = true;
  const std::vector<ImageCase> cases = {{"grainy photograph", grainy}, {"text on flat colour", screenshot}};
  Compressed c(one_image_per_page(cases));
  expect_valid_output(c, static_cast<int>(cases.size()));

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<DecodedImage> old_images = decoded_images(c.file), new_images = decoded_images(c.result.out_path);
  // Quality sets these tables, not the picture, so a small smooth sample made at 55 serves as the
  // reference for a photograph of another size.
  const std::string q55 = quantisation_tables(jpeg(smooth_samples(64, 64, 3, 1), 64, 64, 3, 55));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::optional<PageImage> found = page_image(before, after, static_cast<int>(i), cases[i].image);
    ASSERT_TRUE(found);
    const bool made_jpeg = found->new_image.dict["/Filter"].string == "/DCTDecode";
    // Flate data has no JPEG segments to walk, so a lossless image gets an empty string instead.
    const std::string tables = made_jpeg ? quantisation_tables(after.raw_stream(found->new_image.ref)) : "";
    ASSERT_EQ(old_images.size(), new_images.size());
    // Decoded images are matched by position, which holds because the document has one image per
    // page in case order.
    const ImageDifference d = compare_images(old_images[i].pixels, new_images[i].pixels);
    if (i == 0) {
      EXPECT_TRUE(made_jpeg);
      EXPECT_EQ(tables, q55) << "not at quality 55";
      // The bound is low because grain is noise that JPEG smooths away, and losing it costs PSNR
      // without visible harm. The limit on the mean shift still catches a change in overall tone.
      EXPECT_GE(d.psnr, 25.0);
      EXPECT_LE(d.mean_shift, 2.0);
    } else {
      // Staying lossless is also a right outcome for graphics, so the tables matter just when a
      // JPEG was made.
      if (made_jpeg) {
        EXPECT_NE(tables, q55) << "graphics at the ordinary quality";
      }
      // Ringing gathers around the strokes, and an average over the whole picture would drown it
      // in the flat areas, so the worst tile is judged, whichever coding was chosen.
      EXPECT_GE(d.worst_tile_psnr, 30.0) << "rings around the strokes";
    }
  }
  EXPECT_LT(c.result.new_size * 2, c.result.original_size);
}

TEST(CompressSize, TheBarMovesWhileALargeDocumentIsWritten) {
  PdfSpec spec = text_pdf(400);
  spec.images = {{600, 600}};
  // The sole image goes on the first page, and the other 399 carry text alone, so most of the
  // objects to write are not images.
  spec.pages[0].images = {{0}};
  Compressed c(spec);
  expect_valid_output(c, 400);
  expect_progress(c.log.values, 400, 1, 1);
  // The sum is 404, and the bar must report more often than that. A bar that stood still during
  // the final write would not get past it.
  EXPECT_GT(c.log.values.size(), 400u + 1 + 1 + 2) << "reports during the final write";
}

// Thumbnails and the private editing data of page-piece dictionaries are
// drawn by no reader: a smaller copy leaves them out, and keeps everything a
// reader shows, with the catalogue's outlines, metadata, structure tree and
// attachments.
TEST(CompressSize, ThumbnailsAndPrivateEditingDataAreLeftOut) {
  std::string noise;
  // The generator wraps around in unsigned arithmetic and starts from a fixed value, so each run
  // yields the same bytes. Bits 16 to 23 are taken because the low bits of such a generator repeat
  // quickly. The result hardly deflates, so private data that is kept shows up in the file size.
  for (unsigned i = 0, x = 12345; i < 60000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  RawPdf pdf;
  // Page, page tree and catalogue refer to one another or to objects made later, so their numbers
  // are reserved now and their contents set once the rest exists.
  const int catalog = pdf.reserve(), pages = pdf.reserve(), page = pdf.reserve();
  const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int form_private = pdf.add_stream("", noise.substr(0, 20000));
  // The form carries private data of its own and also draws a blue rectangle. Dropping the first
  // must leave the second, so removal has to reach into XObjects without harming what they draw.
  const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /PieceInfo << /Illustrator << "
                                  "/LastModified (D:20200101) /Private " + ref(form_private) + " >> >>",
                                  "0 0 1 rg 10 10 100 50 re f");
  const int contents = pdf.add_stream("", "BT /F1 24 Tf 72 700 Td (Shown) Tj ET q 1 0 0 1 72 400 cm /Fm0 Do Q");
  // The sample count is 80 x 80 x 3 = 19200 bytes, exactly what the dictionary's size and colour
  // space call for.
  const int thumb = pdf.add_stream("/Width 80 /Height 80 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                   noise.substr(0, 80 * 80 * 3));
  const int page_private = pdf.add_stream("", noise);
  // The slice starts at 1000, so these 20000 bytes are not the same as the form's, which start at
  // 0.
  const int doc_private = pdf.add_stream("", noise.substr(1000, 20000));
  pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Contents " + ref(contents) +
                    " /Resources << /Font << /F1 " + ref(font) + " >> /XObject << /Fm0 " + ref(form) +
                    " >> >> /Thumb " + ref(thumb) + " /PieceInfo << /Illustrator << /LastModified (D:20200101) "
                    "/Private " + ref(page_private) + " >> >> /LastModified (D:20200101) >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  const int outline = pdf.reserve(), entry = pdf.reserve();
  // The outline root and its entry point at each other, so both numbers had to be reserved before
  // either could be written.
  pdf.set(outline, "<< /Type /Outlines /First " + ref(entry) + " /Last " + ref(entry) + " /Count 1 >>");
  pdf.set(entry, "<< /Title (Start) /Parent " + ref(outline) + " /Dest [" + ref(page) + " /Fit] >>");
  const int metadata = pdf.add_stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  const int structure = pdf.add("<< /Type /StructTreeRoot >>");
  const int attached = pdf.add_stream("/Type /EmbeddedFile", "attached notes");
  // The catalogue holds a third piece of private data beside the entries that must survive, so
  // dropping the whole dictionary or keeping it unchanged would both fail.
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " /Outlines " + ref(outline) + " /Metadata " +
                       ref(metadata) + " /StructTreeRoot " + ref(structure) +
                       " /Names << /EmbeddedFiles << /Names [(notes.txt) << /Type /Filespec /F (notes.txt) /EF << /F " +
                       ref(attached) + " >> >>] >> >> /PieceInfo << /Illustrator << /Private " + ref(doc_private) +
                       " >> >> >>");
  TempDir in, out;
  const std::string file = in / "piece.pdf";
  pdf.write(file, catalog);
  const CompressResult r = compress_pdf(file, nullptr, out.path());
  EXPECT_EQ(qpdf_check(r.out_path).exit_code, 0);
  // Any one of the three private streams holds at least 20000 bytes of noise and would break this
  // limit. The 19200 bytes of the thumbnail could slip under it, which is why the names are
  // searched for as well.
  EXPECT_LT(r.new_size, 20000u) << "the private data was kept";

  // The whole file as qpdf writes it plainly, objects one by one.
  const RunResult plain = run({"qpdf", "--qdf", "--object-streams=disable", r.out_path, "-"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out.find("/Thumb"), std::string::npos);
  EXPECT_EQ(plain.out.find("/PieceInfo"), std::string::npos);
  const RunResult root = run({"qpdf", "--show-object=trailer", r.out_path});
  // The search string is six characters long, so the rest starts at the object number. From "12 0
  // R" the cut at the first space leaves "12", which qpdf takes as an object to show.
  const std::string root_ref = root.out.substr(root.out.find("/Root ") + 6);
  const RunResult cat = run({"qpdf", "--show-object=" + root_ref.substr(0, root_ref.find(' ')), r.out_path});
  // The entries are looked for in the catalogue itself, since a name found elsewhere in the file
  // would not prove that a reader can still reach it from the root.
  for (const char* kept : {"/Outlines", "/Metadata", "/StructTreeRoot", "/EmbeddedFiles"})
    EXPECT_NE(cat.out.find(kept), std::string::npos) << kept << " is gone from " << cat.out;
  // The attachment's text and the outline's title are checked too, because an entry in the
  // catalogue could outlive the object it leads to.
  EXPECT_NE(plain.out.find("attached notes"), std::string::npos);
  EXPECT_NE(plain.out.find("/Title (Start)"), std::string::npos);
  // The page has text and a vector form but no image, so nothing in it may be coded with loss and
  // the rendering must match exactly.
  EXPECT_EQ(psnr(render_page(r.out_path, 1, 72), render_page(file, 1, 72)), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace sheafly
