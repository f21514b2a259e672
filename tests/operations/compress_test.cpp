// compress_pdf: which images are re-encoded, how pages look afterwards, sizes,
// names and progress.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "compress_test_util.h"
#include "op_test_util.h"
#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/raw_pdf.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// Each case is checked at two levels: the image dictionary and stream, which show that the image
// really became a JPEG, and the rendered page, which shows that it still looks right. Either alone
// would miss something: an untouched file renders perfectly, and a well-formed JPEG can hold the
// wrong picture.
TEST(Compress, ReencodesLargeImagesAsJpegAndPagesStillLookTheSame) {
  ImageSpec soft_masked{150, 150};
  soft_masked.soft_mask = true;
  // Several cases sit exactly on a limit: 50 x 50 pixels and JPEGs of 50000 stored bytes are still
  // re-encoded. Their counterparts one step below (49 pixels on a side, 49999 bytes) are in
  // LeavesImagesAloneThatItMustNotOrNeedNotReencode, so a changed limit has to be changed in both
  // lists.
  const std::vector<ImageCase> cases = {
      {"RGB Flate", {300, 300}},
      {"indexed", {150, 150, ColorSpace::indexed}},
      {"4-bit indexed", {150, 150, ColorSpace::indexed, 4}},
      {"16-bit RGB", {150, 150, ColorSpace::rgb, 16}},
      {"ICC-based", {150, 150, ColorSpace::icc_rgb}},
      {"soft mask", soft_masked},
      {"100 x 100", {100, 100}},
      {"50 x 50", {50, 50}},
      {"unfiltered", {120, 120, ColorSpace::rgb, 8, Filter::none}},
      {"large JPEG", jpeg_image(600, 450, 95)},
      {"JPEG of 50000", jpeg_image(200, 200, 90, 50000)},
      {"deflated JPEG of 50000", deflated_jpeg_image(200, 200, 50000)},
      {"ICC-based JPEG", jpeg_image(200, 200, 95, 60000, ColorSpace::icc_rgb)},
      {"nested forms", {150, 150}, 2},
      {"JPEG 2000", {150, 150, ColorSpace::rgb, 8, Filter::jpx}},
  };
  const PdfSpec spec = one_image_per_page(cases);
  Compressed c(spec);
  expect_valid_output(c, static_cast<int>(cases.size()));
  // The ratio is the percentage saved, not the size that is left: an input of 1000 bytes and an
  // output of 400 give (1 - 0.4) * 100 = 60. Above 50 therefore means that the output is less than
  // half the input.
  EXPECT_GT(c.result.ratio, 50) << "these images shrink a lot";

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  // This has to be an ASSERT: the loop indexes new_pages by case, so an output with fewer pages
  // would otherwise be read past its end.
  ASSERT_EQ(new_pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The lookup relies on the fixture's naming: page i carries image Im<i>. It also checks the
    // stored size when the case asked for an exact one, so a fixture that misses its limit is
    // reported here.
    const std::optional<PageImage> image = page_image(before, after, static_cast<int>(i), cases[i].image);
    ASSERT_TRUE(image) << "the page lost its image";
    const std::string& old_stream = image->old_stream;
    // The size check inside page_image skips cases without a requested size, such as "large JPEG".
    // This one makes sure that every JPEG in the list really reaches the 50000 bytes from which
    // re-encoding is expected.
    if (cases[i].image.filter == Filter::dct || cases[i].image.filter == Filter::flate_dct) {
      EXPECT_GE(old_stream.size(), 50000u) << "fixture too small";
    }
    const Json& dict = image->new_image.dict;
    EXPECT_EQ(dict["/Filter"].string, "/DCTDecode");
    // Only the ICC cases keep an array as their colour space here. The indexed images lose their
    // palette, because a JPEG stores colours and not palette indices, and so end in plain
    // /DeviceRGB like the rest.
    if (cases[i].image.color_space == ColorSpace::icc_rgb) {
      EXPECT_EQ(dict["/ColorSpace"].type, Json::Type::array) << "ICC-based RGB keeps its profile";
    } else {
      EXPECT_EQ(dict["/ColorSpace"].string, "/DeviceRGB");
    }
    EXPECT_EQ(dict["/BitsPerComponent"].number, 8);
    EXPECT_EQ(dict["/Width"].number, cases[i].image.width);
    EXPECT_EQ(dict["/Height"].number, cases[i].image.height);
    // The raw bytes are read with no filter undone, so the JPEG start marker FF D8 must come
    // first. A JPEG still wrapped in a deflate layer would begin with other bytes.
    const std::string stream = after.raw_stream(image->new_image.ref);
    EXPECT_EQ(stream.substr(0, 2), "\xFF\xD8");
    EXPECT_LT(stream.size(), old_stream.size());
    if (cases[i].image.soft_mask) {
      // The dictionary holds the soft mask as a reference, which has to be resolved to its own
      // object before its colour space can be read.
      const Json& mask = after.object(dict["/SMask"].string);
      EXPECT_EQ(mask["/ColorSpace"].string, "/DeviceGray") << "the soft mask stays a grey mask";
    }
    // JPEG loses detail, so the pages cannot be expected to be equal. By the usual definition with
    // a peak of 255, 30 dB is a mean squared error of about 65, or roughly 8 levels per channel.
    EXPECT_GE(psnr(new_pages[i], old_pages[i]), 30.0);
  }
  // With 15 pages and 15 images the scan ends at 0.1 and the last image report is 0.1 + 15/15 *
  // 0.7 = 0.8. The soft mask is not counted as an image of its own; otherwise n would be 16 and
  // the values would not fit.
  expect_progress(c.log.values, static_cast<int>(cases.size()), static_cast<int>(cases.size()),
                  static_cast<int>(cases.size()));
}

// The number of components a JPEG's frame header declares, or 0.
int jpeg_components(const std::string& jpeg) {
  // The walk starts behind the two-byte start marker and goes from segment to segment. The bound
  // is at + 9 because that is the furthest byte read in one step, so a truncated JPEG ends the
  // loop instead of being read past its end.
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    // The casts to unsigned char matter: where char is signed, a byte FF is -1 and would never
    // equal 0xFF.
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return 0;
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    // C0 to CF are the frame headers, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning). From the FF of a frame header come marker, two length bytes, one of
    // precision, two each of height and width, which puts the component count at offset 9.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return static_cast<unsigned char>(jpeg[at + 9]);
    // A segment's length counts its own two bytes but not the marker, hence the extra 2: length
    // bytes 00 10 give 16, so a segment at 2 is followed by one at 20. The step is at least 2 even
    // for a length of 0, so the loop ends on any input.
    at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
  }
  return 0;
}

// A colour space as text, each object it refers to (an ICC profile) written out
// in full: equal in two files whatever their object numbers.
std::string colour_space_text(const PdfInspector& file, const Json& space) {
  // A device space is a plain name and needs no resolving. The loop below is for the array forms,
  // whose entries may refer to other objects.
  if (space.type != Json::Type::array) return space.dump();
  std::string text;
  for (const Json& item : space.items) {
    // The JSON gives an indirect reference as a string such as "12 0 R", while names begin with a
    // slash. The size test must come first: for a string shorter than two characters size() - 2
    // wraps round and compare would throw.
    const bool reference = item.type == Json::Type::string && item.string.size() > 2 &&
                           item.string.compare(item.string.size() - 2, 2, " R") == 0;
    // A profile stream may be deflated anew: its dictionary but /Length and
    // its decoded bytes must stay.
    text += reference ? without_length(file.object(item.string).dump()) + file.lossless_stream(item.string)
                      : item.dump();
    // The separator keeps neighbouring entries apart: without it 1 and 23 would give the same text
    // as 12 and 3.
    text += ' ';
  }
  return text;
}

// Grey and CMYK images become a JPEG of the same components, and
// the dictionary keeps its colour space: whatever a viewer makes of those
// colours, it makes of them as before.
TEST(Compress, ReencodesGreyAndCmykImagesInTheirOwnColours) {
  // The component count is what the new JPEG's own frame header must declare, 4 for CMYK and 1 for
  // grey. It is listed per case because an ICC or calibrated space does not show it by name.
  struct OwnCase {
    const char* what;
    ImageSpec image;
    int components;
  };
  const std::vector<OwnCase> cases = {
      {"CMYK Flate", {300, 300, ColorSpace::cmyk}, 4},
      {"ICC-based CMYK", {200, 200, ColorSpace::icc_cmyk}, 4},
      {"16-bit CMYK", {150, 150, ColorSpace::cmyk, 16}, 4},
      {"unfiltered CMYK", {120, 120, ColorSpace::cmyk, 8, Filter::none}, 4},
      {"CMYK JPEG", jpeg_image(300, 300, 95, 80000, ColorSpace::cmyk), 4},
      {"ICC-based CMYK JPEG", jpeg_image(300, 300, 95, 80000, ColorSpace::icc_cmyk), 4},
      {"deflated CMYK JPEG of 50000", deflated_jpeg_image(200, 200, 50000, ColorSpace::cmyk), 4},
      {"grey Flate", {200, 200, ColorSpace::gray}, 1},
      {"ICC-based grey", {200, 200, ColorSpace::icc_gray}, 1},
      {"CalGray", {150, 150, ColorSpace::cal_gray}, 1},
      {"4-bit grey", {150, 150, ColorSpace::gray, 4}, 1},
      {"16-bit grey", {150, 150, ColorSpace::gray, 16}, 1},
      {"grey JPEG", jpeg_image(200, 200, 95, 60000, ColorSpace::gray), 1},
  };
  std::vector<ImageCase> images;
  for (const OwnCase& own : cases) images.push_back({own.what, own.image});
  Compressed c(one_image_per_page(images));
  expect_valid_output(c, static_cast<int>(cases.size()));

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  ASSERT_EQ(new_pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::optional<PageImage> image = page_image(before, after, static_cast<int>(i), cases[i].image);
    ASSERT_TRUE(image) << "the page lost its image";
    const Json& dict = image->new_image.dict;
    EXPECT_EQ(dict["/Filter"].string, "/DCTDecode");
    EXPECT_EQ(dict["/BitsPerComponent"].number, 8);
    // The spaces are compared as resolved text rather than by their dumps, since the rewritten
    // file may number its objects differently and a reference would then differ although the
    // profile is the same.
    EXPECT_EQ(colour_space_text(after, dict["/ColorSpace"]),
              colour_space_text(before, image->old_image.dict["/ColorSpace"]))
        << "the colour space (with its profile or calibration) is kept";
    const std::string stream = after.raw_stream(image->new_image.ref);
    // The dictionary and the JPEG must agree: a kept four-component space over a JPEG converted to
    // three components would leave viewers with samples that do not fit the space. The colour
    // space check above cannot see that.
    EXPECT_EQ(jpeg_components(stream), cases[i].components);
    EXPECT_LT(stream.size(), image->old_stream.size());
    EXPECT_GE(psnr(new_pages[i], old_pages[i]), 30.0);
  }
  expect_progress(c.log.values, static_cast<int>(cases.size()), static_cast<int>(cases.size()),
                  static_cast<int>(cases.size()));
}

// An image whose stored form takes some decoding: filter arrays, parameters
// with null entries, predictors, /Decode arrays, 4 and 16 bits, palettes,
// ICC profiles. Each image is decoded before and after by another reader
// (poppler, as a viewer would: /Decode, palette and profile applied) and must
// look the same, tile by tile and in its mean colour; soft masks and
// colour-keyed images stay exactly as they were.
TEST(Compress, EveryImageKeepsItsLookThroughItsDecoding) {
  // kept_space means re-encoded with the old colour space, palette_base re-encoded in the space
  // that the palette's entries are given in, and untouched not re-encoded at all.
  enum Outcome { kept_space, palette_base, untouched };
  struct DecodeCase {
    const char* what;
    ImageSpec image;
    Outcome outcome;
  };
  // The predictor takes the PDF values: 1 for none, 2 for TIFF and 15 for PNG. The filter form
  // decides how the same filters are written into the dictionary, which is what most of the first
  // cases vary.
  auto flate_image = [](int w, int h, ColorSpace cs, int bits, FilterForm form, int predictor) {
    ImageSpec s{w, h, cs, bits};
    s.filter_form = form;
    s.predictor = predictor;
    return s;
  };
  ImageSpec prawn = flate_image(141, 142, ColorSpace::rgb, 8, FilterForm::arrays, 15);
  prawn.soft_mask = true;
  const std::vector<DecodeCase> cases = {
      {"Prawn: PNG predictors in one-element arrays, soft mask", prawn, kept_space},
      {"grey PNG predictors in one-element arrays",
       flate_image(150, 150, ColorSpace::gray, 8, FilterForm::arrays, 15), kept_space},
      {"DecodeParms [null]", flate_image(150, 150, ColorSpace::rgb, 8, FilterForm::arrays, 1), kept_space},
      {"ASCIIHex, then Flate with PNG predictors, DecodeParms [null <<...>>]",
       flate_image(150, 150, ColorSpace::rgb, 8, FilterForm::hex_first, 15), kept_space},
      {"TIFF predictor", flate_image(150, 150, ColorSpace::rgb, 8, FilterForm::plain, 2), kept_space},
      {"16-bit RGB with PNG predictors", flate_image(150, 150, ColorSpace::rgb, 16, FilterForm::arrays, 15),
       kept_space},
      {"16-bit RGB", {150, 150, ColorSpace::rgb, 16}, kept_space},
      {"4-bit grey", {150, 150, ColorSpace::gray, 4}, kept_space},
      {"4-bit indexed", {150, 150, ColorSpace::indexed, 4}, palette_base},
      {"indexed", {150, 150, ColorSpace::indexed}, palette_base},
      {"indexed CMYK", {150, 150, ColorSpace::indexed_cmyk}, palette_base},
      {"Decode array", with({200, 200}, &ImageSpec::decode_array), kept_space},
      {"indexed Decode", with({200, 200, ColorSpace::indexed}, &ImageSpec::decode_array), palette_base},
      {"CMYK Decode array", with({200, 200, ColorSpace::cmyk}, &ImageSpec::decode_array), kept_space},
      // How Adobe's inverted CMYK JPEGs are marked in PDFs.
      {"CMYK JPEG with Decode array",
       with(jpeg_image(300, 300, 95, 80000, ColorSpace::cmyk), &ImageSpec::decode_array), kept_space},
      {"JPEG with Decode array", with(jpeg_image(200, 200, 95, 60000), &ImageSpec::decode_array), kept_space},
      {"Adobe RGB", {200, 200, ColorSpace::icc_adobe_rgb}, kept_space},
      {"Adobe RGB JPEG", jpeg_image(300, 300, 95, 80000, ColorSpace::icc_adobe_rgb), kept_space},
      {"colour key", with({200, 200}, &ImageSpec::color_key), untouched},
  };
  std::vector<ImageCase> images;
  for (const DecodeCase& one : cases) images.push_back({one.what, one.image});
  Compressed c(one_image_per_page(images));
  expect_valid_output(c, static_cast<int>(cases.size()));

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<DecodedImage> old_images = decoded_images(c.file), new_images = decoded_images(c.result.out_path);
  // Page numbers count from 1 here, unlike the index that page_image takes. The type tells an
  // image from the soft mask on the same page. The result points into the vector passed in, which
  // must outlive it, and is null when nothing matches.
  auto find = [](const std::vector<DecodedImage>& all, int page, const char* type) -> const DecodedImage* {
    for (const DecodedImage& image : all)
      if (image.page == page && image.type == type) return &image;
    return nullptr;
  };
  const std::vector<Raster> old_pages = render_pages(c.file, 72), new_pages = render_pages(c.result.out_path, 72);
  ASSERT_EQ(new_pages.size(), cases.size());
  int reencoded = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::optional<PageImage> image = page_image(before, after, static_cast<int>(i), cases[i].image);
    ASSERT_TRUE(image) << "the page lost its image";
    const Json& old_dict = image->old_image.dict;
    const Json& dict = image->new_image.dict;
    const int page = static_cast<int>(i) + 1;
    const DecodedImage *old_pixels = find(old_images, page, "image"), *new_pixels = find(new_images, page, "image");
    // Both pointers are dereferenced below, so a reader that finds no image on the page must stop
    // the test here.
    ASSERT_TRUE(old_pixels && new_pixels);
    const ImageDifference d = compare_images(old_pixels->pixels, new_pixels->pixels);
    if (cases[i].outcome == untouched) {
      EXPECT_EQ(dict["/Filter"].dump(), old_dict["/Filter"].dump());
      // The PSNR is infinite only when the mean squared error is zero, so this demands identical
      // pixels.
      EXPECT_EQ(d.psnr, std::numeric_limits<double>::infinity()) << "changed";
    } else {
      // Counted here rather than written as a number, so that new cases keep the progress check
      // right. At present it is every case but the colour key, 18 of 19.
      ++reencoded;
      EXPECT_EQ(dict["/Filter"].string, "/DCTDecode");
      // The array's effect must already be in the new JPEG's samples, so the entry has to be gone.
      // Looking up a missing key gives a null value.
      EXPECT_TRUE(dict["/Decode"].type == Json::Type::null) << "a /Decode applied twice inverts the image";
      // An indexed space is an array of /Indexed, base, highest index and table, so entry 1 is the
      // base that the re-encoded image must name.
      const Json& old_space = old_dict["/ColorSpace"];
      EXPECT_EQ(colour_space_text(after, dict["/ColorSpace"]),
                cases[i].outcome == palette_base ? colour_space_text(before, old_space.items.at(1))
                                                 : colour_space_text(before, old_space));
      // The three limits catch different damage. A small ruined area hardly moves the PSNR of the
      // whole image but shows in the worst tile, and a slight tint over everything can pass both
      // yet shifts the mean colour.
      EXPECT_GE(d.psnr, 30.0);
      EXPECT_GE(d.worst_tile_psnr, 20.0);
      EXPECT_LE(d.mean_shift, 2.0) << "the colours moved";
    }
    if (cases[i].image.soft_mask) {
      const DecodedImage *old_mask = find(old_images, page, "smask"), *new_mask = find(new_images, page, "smask");
      ASSERT_TRUE(old_mask && new_mask);
      EXPECT_EQ(compare_images(old_mask->pixels, new_mask->pixels).psnr, std::numeric_limits<double>::infinity())
          << "the soft mask stays lossless";
    }
    EXPECT_GE(psnr(new_pages[i], old_pages[i]), 30.0);
  }
  // The colour-keyed image still counts towards n = 19 although it gets no report. The check works
  // out each report's place from its value, so a skipped image may leave a gap without failing.
  expect_progress(c.log.values, static_cast<int>(cases.size()), static_cast<int>(cases.size()), reencoded);
}

// Colour spaces that viewers convert to RGB each in their own way: whether
// such an image is re-encoded or left alone, other viewers than the library
// doing the conversion must still show it in the same colours.
TEST(Compress, ImagesInOtherColourSpacesKeepTheirColours) {
  const std::vector<ImageCase> cases = {
      {"CMYK", {150, 150, ColorSpace::cmyk}},
      {"ICC-based CMYK", {150, 150, ColorSpace::icc_cmyk}},
      {"indexed CMYK", {150, 150, ColorSpace::indexed_cmyk}},
      {"Lab", {150, 150, ColorSpace::lab}},
      {"CalRGB", {150, 150, ColorSpace::cal_rgb}},
      {"CalGray", {150, 150, ColorSpace::cal_gray}},
  };
  Compressed c(one_image_per_page(cases));
  expect_valid_output(c, static_cast<int>(cases.size()));
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  ASSERT_EQ(new_pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_GE(psnr(new_pages[i], old_pages[i]), 30.0) << cases[i].what << ": pdftoppm shows other colours";
}

TEST(Compress, LeavesImagesAloneThatItMustNotOrNeedNotReencode) {
  // The first two cases show that the limit is on each side and not on the area: 49 x 500 has
  // 24500 pixels and is left alone, while 50 x 50 with its 2500 is re-encoded. The others are held
  // back by stored size, by kind of image or by colour space.
  const std::vector<ImageCase> cases = {
      {"49 x 500", {49, 500}},
      {"500 x 49", {500, 49}},
      {"JPEG of 49999", jpeg_image(200, 200, 90, 49999)},
      {"deflated JPEG of 49999", deflated_jpeg_image(200, 200, 49999)},
      {"CMYK JPEG of 49999", jpeg_image(200, 200, 90, 49999, ColorSpace::cmyk)},
      {"small JPEG", jpeg_image(300, 300, 60)},
      {"stencil", with({200, 200}, &ImageSpec::stencil)},
      {"colour key", with({200, 200}, &ImageSpec::color_key)},
      {"grey colour key", with({200, 200, ColorSpace::gray}, &ImageSpec::color_key)},
      {"CalRGB", {200, 200, ColorSpace::cal_rgb}},
      {"1-bit grey", {200, 200, ColorSpace::gray, 1}},
      {"JPEG 2000 with opacity", with({150, 150, ColorSpace::rgb, 8, Filter::jpx}, &ImageSpec::jpx_alpha)},
  };
  const PdfSpec spec = one_image_per_page(cases);
  Compressed c(spec);
  expect_valid_output(c, static_cast<int>(cases.size()));

  const PdfInspector before(c.file), after(c.result.out_path);
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  ASSERT_EQ(new_pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::optional<PageImage> image = page_image(before, after, static_cast<int>(i), cases[i].image);
    ASSERT_TRUE(image) << "the page lost its image";
    const Json& dict = image->new_image.dict;
    // A key missing on both sides compares equal, as both dump as null. So this also catches an
    // entry that was added, for instance a /Decode the original did not have.
    for (const char* key : {"/Filter", "/ColorSpace", "/BitsPerComponent", "/Width", "/Height", "/ImageMask",
                            "/Decode", "/Mask"})
      EXPECT_EQ(dict[key].dump(), image->old_image.dict[key].dump()) << key;
    // The streams are compared with their lossless filters undone, because the output may deflate
    // the same data differently. EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing
    // the binary streams.
    EXPECT_TRUE(after.lossless_stream(image->new_image.ref) == before.lossless_stream(image->old_image.ref))
        << "image changed";
    EXPECT_EQ(psnr(new_pages[i], old_pages[i]), std::numeric_limits<double>::infinity());
  }
  expect_progress(c.log.values, static_cast<int>(cases.size()), static_cast<int>(cases.size()), 0);
}

TEST(Compress, AnImageSharedByManyPagesIsReencodedOnce) {
  PdfSpec spec = text_pdf(4);
  spec.images = {{300, 300}};
  spec.pages[0].images = {{0}};
  // The second number is the form depth: 0 places the image directly, 1 or 2 inside that many
  // nested forms. The one image is thus placed five times over the four pages, by both routes.
  spec.pages[1].images = {{0}, {0, 1}};
  spec.pages[2].images = {{0, 2}};
  spec.pages[3].images = {{0}};
  Compressed c(spec);
  expect_valid_output(c, 4);

  // n is 1: one image report of exactly 0.8 after the four page reports.
  expect_progress(c.log.values, 4, 1, 1);
  EXPECT_DOUBLE_EQ(c.log.values[4], 0.8);

  const PdfInspector after(c.result.out_path);
  const std::string ref = after.page_images(0).at("Im0").ref;
  EXPECT_EQ(after.object(ref)["/Filter"].string, "/DCTDecode");
  // The same reference on each page shows that the image was replaced in its own object. Equal
  // pictures in separate copies would pass the rendering check but lose the sharing.
  for (int p = 1; p < 4; ++p) EXPECT_EQ(after.page_images(p).at("Im0").ref, ref) << "page " << p + 1;

  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  for (int p = 0; p < 4; ++p) EXPECT_GE(psnr(new_pages[p], old_pages[p]), 30.0) << "page " << p + 1;
}

// An image stored twice, as objects of its own (placed again, or documents
// merged), ends the same in both places, in a plain file and in an encrypted
// one (whose re-encoded images stay in memory); a copy of the same bytes that
// its dictionary decodes otherwise (an inverting /Decode array) is an image of
// its own.
TEST(Compress, AnImageStoredTwiceEndsTheSameInBothPlaces) {
  const std::vector<ImageCase> cases = {
      {"JPEG", jpeg_image(600, 450, 95)},
      {"the same JPEG", jpeg_image(600, 450, 95)},
      {"Flate", {300, 300}},
      {"the same Flate", {300, 300}},
      {"the same Flate, inverted", with({300, 300}, &ImageSpec::decode_array)},
      {"small JPEG", jpeg_image(300, 300, 60)},
      {"the same small JPEG", jpeg_image(300, 300, 60)},
  };
  PdfSpec spec = one_image_per_page(cases);
  // one_image_per_page gives each image a seed of its own, so even equal specs would hold
  // different pictures. Equal seeds make pages 1 and 2, pages 3 to 5, and pages 6 and 7 store the
  // same bytes.
  const unsigned seeds[] = {1, 1, 2, 2, 2, 3, 3};
  for (std::size_t i = 0; i < cases.size(); ++i) spec.images[i].seed = seeds[i];
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    // New directories for each round, so that the second output finds its name free and nothing is
    // left over from the plain run.
    TempDir in, out;
    std::string file = in / "in.pdf";
    write_pdf(file, spec);
    if (encrypted) {
      file = in / "locked.pdf";
      const RunResult enc = run({"qpdf", "--encrypt", "", "owner-secret", "256", "--", in / "in.pdf", file});
      ASSERT_EQ(enc.exit_code, 0) << enc.err;
    }
    // The Compressed fixture cannot be used here, as it compresses the plain file it has just
    // written. The call is made directly, without a progress callback.
    const CompressResult r = compress_pdf(file, nullptr, out.path());
    ASSERT_EQ(page_count(r.out_path), static_cast<int>(cases.size()));

    const PdfInspector before(file), after(r.out_path);
    auto stream = [](const PdfInspector& pdf, int i) {
      return pdf.raw_stream(pdf.page_images(i).at("Im" + std::to_string(i)).ref);
    };
    // Checks the fixture before the result: the copies must be separate objects with equal bytes,
    // or the comparisons below would prove nothing. The pair 2 and 4 belongs here too, since the
    // inverted copy differs only in its dictionary.
    for (auto [a, b] : {std::pair{0, 1}, {2, 3}, {2, 4}, {5, 6}}) {
      ASSERT_NE(before.page_images(a).at("Im" + std::to_string(a)).ref,
                before.page_images(b).at("Im" + std::to_string(b)).ref);
      ASSERT_TRUE(stream(before, a) == stream(before, b)) << "fixture: pages " << a + 1 << " and " << b + 1;
    }
    for (auto [a, b] : {std::pair{0, 1}, {2, 3}, {5, 6}})
      EXPECT_TRUE(stream(after, a) == stream(after, b)) << "pages " << a + 1 << " and " << b + 1;
    EXPECT_EQ(stream(after, 0).substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(stream(after, 2).substr(0, 2), "\xFF\xD8");
    // If copies were matched by their bytes alone, page 5 would get the JPEG made for page 3 and
    // lose its inversion. The dictionary has to be part of what makes two images the same.
    EXPECT_FALSE(stream(after, 4) == stream(after, 2)) << "the inverted copy is an image of its own";

    const std::vector<Raster> old_pages = render_pages(file), new_pages = render_pages(r.out_path);
    ASSERT_EQ(new_pages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_GE(psnr(new_pages[i], old_pages[i]), 30.0) << cases[i].what;
  }
}

// The images are reachable only if the scan looks beyond the page's own dictionary to its
// ancestors. Image 1 also sits one form deep. With two pages and two images the reports must be
// 0.05, 0.1, 0.45 and 0.8.
TEST(Compress, FindsImagesInResourcesInheritedFromThePageTree) {
  PdfSpec spec = text_pdf(2);
  spec.inherited = true;
  spec.images = {{200, 200}, {150, 150, ColorSpace::gray}};
  spec.pages[0].images = {{0}};
  spec.pages[1].images = {{1, 1}};
  Compressed c(spec);
  expect_valid_output(c, 2);
  expect_progress(c.log.values, 2, 2, 2);
  const PdfInspector after(c.result.out_path);
  EXPECT_EQ(after.page_images(0).at("Im0").dict["/Filter"].string, "/DCTDecode");
  EXPECT_EQ(after.page_images(1).at("Im1").dict["/Filter"].string, "/DCTDecode");
}

// A form whose resources list the form itself makes a cycle, so a scan that follows forms without
// noting where it has been would never return. The same image is reached at depths 1 and 3 and
// must still count once, which gives the single image report of 0.8.
TEST(Compress, FormsThatListThemselvesEndTheScan) {
  PdfSpec spec = text_pdf(2);
  spec.self_listing_forms = true;
  spec.images = {{200, 200}};
  spec.pages[0].images = {{0, 1}};
  spec.pages[1].images = {{0, 3}};
  Compressed c(spec);
  expect_valid_output(c, 2);
  expect_progress(c.log.values, 2, 1, 1);
  EXPECT_EQ(PdfInspector(c.result.out_path).page_images(1).at("Im0").dict["/Filter"].string, "/DCTDecode");
}

// A damaged image stream is the image's own failure: the operation goes on,
// and the page must not show something the original never showed.
TEST(Compress, AnUndecodableImageDoesNotChangeThePage) {
  ImageSpec broken{200, 200};
  broken.corrupt = true;
  Compressed c(one_image_per_page({{"broken", broken}, {"fine", {200, 200}}}));
  expect_valid_output(c, 2);
  const PdfInspector after(c.result.out_path);
  EXPECT_EQ(after.page_images(1).at("Im1").dict["/Filter"].string, "/DCTDecode") << "the pass went on";
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  ASSERT_EQ(new_pages.size(), 2u);
  // The reference is how the damaged original renders, not how an intact image would look.
  // Replacing the stream with a JPEG of whatever could be decoded may change that picture.
  EXPECT_GE(psnr(new_pages[0], old_pages[0]), 30.0) << "the broken image now renders differently";
}

// In an encrypted file the stored image bytes are ciphertext: they must be
// read through the library, never straight from the file.
TEST(Compress, ImagesOfAFileEncryptedWithoutAUserPasswordAreReencoded) {
  for (const char* bits : {"128", "256"}) {
    SCOPED_TRACE(std::string("key of ") + bits + " bits");
    TempDir in, out;
    write_pdf(in / "plain.pdf", one_image_per_page({{"RGB Flate", {300, 300}},
                                                    {"large JPEG", jpeg_image(600, 450, 95)}}));
    const std::string file = in / "locked.pdf";
    // qpdf refuses to write 128-bit encryption with its default RC4 cipher unless weak crypto is
    // allowed. The 256-bit round does not need the option.
    const RunResult enc =
        run({"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner-secret", bits, "--", in / "plain.pdf", file});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const CompressResult r = compress_pdf(file, nullptr, out.path());
    const PdfInspector after(r.out_path);
    const std::vector<Raster> old_pages = render_pages(file), new_pages = render_pages(r.out_path);
    ASSERT_EQ(new_pages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(after.page_images(i).at("Im" + std::to_string(i)).dict["/Filter"].string, "/DCTDecode");
      EXPECT_GE(psnr(new_pages[i], old_pages[i]), 30.0) << "page " << i + 1;
    }
  }
}

// An entry of a page's content array that is not a stream (lost in a damaged
// file) drew nothing: it is left out, so that the output is sound, in a plain
// input and in a protected one (whose final write is qpdf's) alike.
TEST(Compress, LeavesOutContentEntriesThatAreNotStreams) {
  std::string text;  // stored unfiltered, so that compress gains and writes the file anew
  // The baselines run from 20 to 20 + 4 * 39 = 176, so every line starts inside the 200 unit page
  // and a lost content stream would show in the rendering.
  for (int line = 0; line < 40; ++line) text += "BT /F1 12 Tf 20 " + std::to_string(20 + 4 * line) + " Td (Kept) Tj ET\n";
  // The objects are referred to by their place in this list: 4 is the content stream, 5 the font
  // and 6 the dictionary that stands where a stream should be. Inserting an object earlier would
  // shift these numbers.
  const auto document = [&](const std::string& contents) {
    return raw_pdf({{"<< /Type /Catalog /Pages 2 0 R >>"},
                    {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                    {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >> "
                     "/Contents " + contents + " >>"},
                    stream_object("<< /Length " + std::to_string(text.size()) + " >>", text),
                    {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                    {"<< /Lost true >>"}});
  };
  TempDir in, out;
  write_bytes(in / "plain.pdf", document("[4 0 R 6 0 R]"));
  write_bytes(in / "whole.pdf", document("[4 0 R]"));  // as it looks (poppler draws nothing of the damaged page)
  const Raster looks = render_page(in / "whole.pdf", 1);
  const RunResult locked = run({"qpdf", "--encrypt", "", "owner", "256", "--", in / "plain.pdf", in / "locked.pdf"});
  ASSERT_EQ(locked.exit_code, 0) << locked.err;
  // Both rounds write to the same directory without clashing, because the output name is built
  // from the input's name.
  for (const std::string& file : {in / "plain.pdf", in / "locked.pdf"}) {
    SCOPED_TRACE(file);
    const CompressResult r = compress_pdf(file, nullptr, out.path());
    const RunResult check = qpdf_check(r.out_path);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const PdfInspector after(r.out_path);
    const Json& contents = after.page(0)["/Contents"];
    // Either form is sound: a single reference, which the JSON gives as a string, or an array with
    // just the one real stream left.
    EXPECT_TRUE(contents.type == Json::Type::string || contents.items.size() == 1) << contents.dump();
    EXPECT_EQ(psnr(render_page(r.out_path, 1), looks), std::numeric_limits<double>::infinity());
  }
}

TEST(Compress, ADocumentWithoutImagesIsStillSavedAnew) {
  Compressed c(text_pdf(3));
  expect_valid_output(c, 3);
  // An image count of 0 is fine here: the check divides by it only for image reports, and none are
  // expected. The page reports still climb to 0.1 and the last value is still 1.0.
  expect_progress(c.log.values, 3, 0, 0);
  const std::vector<Raster> old_pages = render_pages(c.file), new_pages = render_pages(c.result.out_path);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(psnr(new_pages[p], old_pages[p]), std::numeric_limits<double>::infinity());
}

TEST(Compress, TakesTheNextFreeNameAndNeverReplacesAFile) {
  TempDir in, out;
  const std::string file = in / "in.pdf";
  write_pdf(file, text_pdf(2));
  write_bytes(out / "in_compressed.pdf", "older result");

  const CompressResult first = compress_pdf(file, nullptr, out.path());
  EXPECT_EQ(first.out_path, out / "in_compressed_1.pdf");

  // A file that appears under the next free name while the work goes on is kept.
  bool planted = false;
  auto progress = [&](const Progress&) {
    if (!planted) write_bytes(out / "in_compressed_2.pdf", "appeared meanwhile"), planted = true;
  };
  const CompressResult second = compress_pdf(file, progress, out.path());
  // The name _2 was free when the call began, so a name picked at the start and used blindly at
  // the end would overwrite the planted file. The result must move on to _3.
  EXPECT_EQ(second.out_path, out / "in_compressed_3.pdf");
  EXPECT_EQ(read_bytes(out / "in_compressed.pdf"), "older result");
  EXPECT_EQ(read_bytes(out / "in_compressed_2.pdf"), "appeared meanwhile");
  EXPECT_EQ(page_count(second.out_path), 2);
  // The four are the older result, _1, the planted _2 and _3, so neither run left a temporary file
  // behind.
  EXPECT_EQ(list_dir(out.path()).size(), 4u);
}

}  // namespace
}  // namespace sheafly
