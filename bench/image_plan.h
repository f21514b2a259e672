// The images of a PDF that compress would re-encode, loaded into memory
// before any timing starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

enum class Source {
  jpeg,   // DCT stream, decoded by tjDecompress2
  flate,  // 8-bit grey or RGB Flate stream, inflated by zlib + PNG unfilter
  mupdf,  // anything else, decoded by fz_get_pixmap_from_image
};

struct PlannedImage {
  int object = 0;
  Source source = Source::mupdf;
  int width = 0, height = 0;
  int colors = 3;      // flate: 1 or 3
  int predictor = 1;   // flate: 1 (none) or >= 10 (PNG rows)
  std::vector<unsigned char> stored;  // the stream as stored in the file
  fz_image *image = nullptr;          // mupdf: loaded, not decoded
};

struct ImagePlan {
  std::vector<PlannedImage> images;
  int pages = 0;
  int listed = 0;  // distinct images the pages use
};

/// Lists the images the pages use (nested forms included) and keeps those that
/// compress's rules would re-encode; `all_through_mupdf` sends every one to
/// MuPDF's decoder, for comparison. Throws std::runtime_error on a bad file.
ImagePlan plan_images(fz_context *ctx, const std::string &path, bool all_through_mupdf = false);
