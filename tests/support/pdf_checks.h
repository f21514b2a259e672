// Looks at PDFs through tools nobody here wrote: qpdf, pdfinfo and pdftoppm.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "json.h"
#include "test_tools.h"

namespace sheafly::test {

/// `qpdf --check`; a clean file gives exit code 0 (3 means warnings).
RunResult qpdf_check(const std::string& path);

/// The page count pdfinfo reports, or -1 when it cannot read the file.
int page_count(const std::string& path);

/// The text of every page as pdftotext extracts it, in page order; empty
/// when pdftotext cannot read the file.
std::vector<std::string> page_texts(const std::string& path);

/// pdf.js, the reader of Firefox, when node and pdfjs-dist are there: every
/// page's text as pdf.js extracts it (its items joined). `available` is false
/// without them; `error` holds pdf.js's complaint when it cannot read the file
/// or a page. pdfjs-dist is looked for under $SHEAFLY_PDFJS, then bench/pdfjs
/// of the source tree.
struct PdfjsText {
  bool available = false;
  std::string error;
  std::vector<std::string> pages;
};
/// One node for all `paths` (it takes a second or two to start); in their order.
std::vector<PdfjsText> pdfjs_page_texts(const std::vector<std::string>& paths);

struct Raster {
  int width = 0;
  int height = 0;
  std::string rgb;  ///< 3 bytes per pixel, rows top to bottom
};

/// Every page rendered by pdftoppm at `dpi`, in page order; an encrypted file
/// opened with `user_password`.
std::vector<Raster> render_pages(const std::string& path, int dpi = 50, const std::string& user_password = "");

/// Page `page` (from 1) alone.
Raster render_page(const std::string& path, int page, int dpi = 50);

/// Peak signal-to-noise ratio in dB; infinity when identical, -1 when the sizes differ.
double psnr(const Raster& a, const Raster& b);

/// One image as pdfimages decodes it, as a viewer would: /Decode, palette and
/// colour space (ICC profiles included) applied, in RGB.
struct DecodedImage {
  int page = 0;      ///< from 1
  std::string type;  ///< "image", "smask", "mask" or "stencil"
  int object = 0;
  Raster pixels;
};

/// Every image each page draws, in the order pdfimages lists them.
std::vector<DecodedImage> decoded_images(const std::string& path);

struct ImageDifference {
  double psnr = 0;             ///< over the whole image, dB
  double worst_tile_psnr = 0;  ///< of its worst tile
  double mean_shift = 0;       ///< largest change of a channel's mean, in levels
};

/// How far `b` is from `a`; PSNR -1 when their sizes differ.
ImageDifference compare_images(const Raster& a, const Raster& b, int tile = 16);

struct PdfImage {
  std::string ref;  ///< "12 0 R"
  Json dict;        ///< the stream dictionary as qpdf prints it ("/Width": 100, "/Filter": "/DCTDecode")
};

/// One file as `qpdf --json` sees it.
class PdfInspector {
 public:
  explicit PdfInspector(const std::string& path);

  int pages() const { return static_cast<int>(page_refs_.size()); }
  /// Page `page`'s dictionary (from 0).
  const Json& page(int page) const { return object(page_refs_.at(page)); }

  /// The images page `page` (from 0) draws, directly or through nested forms,
  /// by their resource name ("Im3").
  std::map<std::string, PdfImage> page_images(int page) const;

  /// An object's value, or a stream's dictionary; null when absent.
  const Json& object(const std::string& ref) const;

  /// A stream's bytes as stored (still encoded).
  std::string raw_stream(const std::string& ref) const;
  /// A stream's bytes with the lossless filters (Flate, LZW, RunLength, ...)
  /// undone: equal for a stream that was only compressed anew.
  std::string lossless_stream(const std::string& ref) const;

 private:
  const Json& resolve(const Json& value) const;
  void collect(const Json& resources, std::map<std::string, PdfImage>& out, int depth) const;

  std::string path_;
  Json json_;
  const Json* objects_ = nullptr;
  std::vector<std::string> page_refs_;
};

}  // namespace sheafly::test
