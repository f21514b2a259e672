// What an image's dictionary says about re-encoding it: how its filters pair
// with their parameters, whether its stored bytes alone give its samples, and
// which colour space its samples keep. Private to this folder.
#pragma once

#include <optional>
#include <vector>

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

/// One filter of a stream's chain and its parameters (null when it has none).
struct FilterStep {
  pdf_obj* filter = nullptr;
  pdf_obj* parms = nullptr;
};

/// The filters of `dict` in order, each paired with its parameters: /Filter a
/// name or an array, /DecodeParms a dictionary, an array (entries may be null)
/// or absent. Nothing when the two do not pair up plainly (an array of filters
/// with a single dictionary, arrays of different lengths, anything not a name):
/// readers disagree on those, so no decoding of them is exact.
std::optional<std::vector<FilterStep>> filter_chain(fz_context* c, pdf_obj* dict);

/// Whether `step` is `name` (or its abbreviation in inline images).
bool is_filter(fz_context* c, const FilterStep& step, pdf_obj* name);

/// The colour space a re-encoded image's samples are labelled with, and their
/// component count. Device grey, RGB and CMYK, CalGray and ICC-based spaces of
/// 1, 3 or 4 components label the samples as they are; a palette is expanded
/// into its base, which must be one of those. `space` null with `components` 0:
/// the image names no colour space (JPEG 2000 carries its own).
struct CarriedColours {
  pdf_obj* space = nullptr;  ///< borrowed from the dictionary
  int components = 0;
  bool indexed = false;  ///< `space` is the palette's base
};

/// Nothing for colours that no re-encoding carries unchanged (CalRGB, Lab,
/// separations, DeviceN, patterns, a palette over those, anything malformed).
std::optional<CarriedColours> carried_colours(fz_context* c, pdf_obj* colorspace);

/// Which of compress's own decoders reads an image exactly from its stored
/// bytes, with the PNG predictor the Flate one undoes: only one filter, 8-bit
/// samples, no /Decode array, and parameters that describe the image exactly.
/// Everything else goes to MuPDF's decoder.
struct FastPath {
  ImageInfo::Plain plain = ImageInfo::Plain::none;
  int predictor = 1;
};
FastPath fast_path(fz_context* c, pdf_obj* dict, const std::vector<FilterStep>& chain, int components);

}  // namespace sheafly::pdf
