// Writes small PDFs byte by byte (objects, streams, xref, trailer), so a test
// controls every key of every object it later looks for in an output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sheafly::test {

/// `icc_adobe_rgb` is ICC-based RGB with Ghostscript's Adobe RGB (1998) profile,
/// whose colours differ visibly from sRGB's.
enum class ColorSpace { rgb, gray, cmyk, indexed, indexed_cmyk, icc_rgb, icc_adobe_rgb, icc_cmyk, icc_gray, lab, cal_rgb, cal_gray };
/// `flate_dct` is a JPEG deflated once more: [/FlateDecode /DCTDecode].
enum class Filter { flate, dct, jpx, none, flate_dct, run_length };
/// How a Flate image writes /Filter and /DecodeParms: plain (a name and a
/// dictionary), as one-element arrays ([/FlateDecode] and [<<...>>], or
/// [null] without a predictor), or behind an ASCIIHex filter
/// ([/ASCIIHexDecode /FlateDecode] with [null <<...>>]).
enum class FilterForm { plain, arrays, hex_first };

/// One image XObject. It is named /Im<index> in every resource dictionary
/// that uses it, so a test finds it again in any output by that name.
struct ImageSpec {
  int width = 100;
  int height = 100;
  ColorSpace color_space = ColorSpace::rgb;
  int bits = 8;                 ///< 1, 2, 4, 8 or 16; 1 draws a bilevel pattern
  Filter filter = Filter::flate;
  int jpeg_quality = 90;
  std::size_t jpeg_size = 0;    ///< DCT only: pad the JPEG so that it is stored in exactly this many bytes
  int noise = 6;                ///< amplitude of the sample noise
  bool soft_mask = false;       ///< adds an /SMask grey image of the same size
  bool stencil = false;         ///< /ImageMask true, 1-bit, painted in red
  bool decode_array = false;    ///< an inverting /Decode array
  bool color_key = false;       ///< a colour-key /Mask array
  bool jpx_alpha = false;       ///< JPX only: an opacity channel and /SMaskInData 1
  bool corrupt = false;         ///< the stored bytes are replaced by noise of the same length
  bool flat = false;            ///< flat_samples instead of smooth ones (8 bits only)
  bool wave = false;            ///< wave_samples instead of smooth ones (8 bits only)
  int flate_level = 6;          ///< zlib level of a Flate image, 0 to store it uncompressed
  std::string jpeg_bytes{};     ///< DCT only: stored instead of an encoding of the samples
  unsigned seed = 1;
  FilterForm filter_form = FilterForm::plain;  ///< Flate only
  int predictor = 1;  ///< Flate only: 1 none, 2 TIFF (8-bit), 15 PNG (row filters in turn)
  bool text_strokes = false;  ///< thin dark strokes over the picture, as in a screenshot of text
  int grain = 0;  ///< amplitude of a fine pattern over the picture, as leaves or gravel in a photograph
};

/// An image drawn on a page, directly or through `form_depth` nested forms.
struct Placement {
  int image = 0;  ///< index into PdfSpec::images
  int form_depth = 0;
  /// Its size on the page in points; 0: a square that fills its share of the page.
  double width = 0, height = 0;
  enum class How { drawn, pattern_tile, listed_only };
  /// drawn; or as the tile of a tiling pattern (named /P<image>) that fills
  /// two tiles side by side; or only listed in the page's resources, never drawn.
  How how = How::drawn;
};

struct PageSpec {
  std::string label;  ///< drawn in Helvetica; empty: "Page <n>"
  std::vector<Placement> images;
  double width = 200, height = 200;  ///< the MediaBox in points
  int rotate = 0;                    ///< /Rotate, a multiple of 90
};

struct PdfSpec {
  std::vector<ImageSpec> images;
  std::vector<PageSpec> pages;
  /// Pages hang below an intermediate /Pages node that holds the first page's
  /// /MediaBox, /Rotate and a /Resources dictionary for all pages; the pages
  /// themselves inherit these.
  bool inherited = false;
  /// Every form lists itself in its own /XObject resources (a cycle that
  /// readers must not follow forever); it still draws only its inner object.
  bool self_listing_forms = false;
};

/// `pages` text-only pages labelled "<prefix> <n>".
PdfSpec text_pdf(int pages, const std::string& prefix = "Page");

/// `pages` pages, each with a picture of its own (a Flate RGB image of
/// `width` by `height`, worth re-encoding), as a photo book has.
PdfSpec photo_pages(int pages, int width, int height);

/// The file's bytes.
std::string build_pdf(const PdfSpec& spec);

/// Writes build_pdf(spec) to `path`.
void write_pdf(const std::string& path, const PdfSpec& spec);

}  // namespace sheafly::test
