/*
 * Judges from an image's dictionary alone, without decoding a sample, how its colours and its
 * stored data can be handled. filter_chain pairs each filter with its parameters, and
 * carried_colours finds the colour space and component count. fast_path takes that chain and a
 * component count and names the direct route for the data, or none. Whatever these rules do not
 * recognise is refused rather than guessed at. The objects in the results are borrowed from the
 * dictionary, so they must not outlive it.
 */
#include "operations/pdf/images/image_rules.h"

namespace sheafly::pdf {
namespace {

pdf_obj* get(fz_context* c, pdf_obj* dict, pdf_obj* key) { return call(c, pdf_dict_get, dict, key); }

bool is_name(fz_context* c, pdf_obj* obj, pdf_obj* name) { return call(c, pdf_name_eq, obj, name); }

bool is_null(fz_context* c, pdf_obj* obj) { return call(c, pdf_is_null, obj); }

// Recurses at most once: inside_palette is true for a palette's base, which may be neither missing
// nor another palette. An Indexed array over DeviceRGB yields DeviceRGB itself with 3 components
// and indexed set, not the palette array.
std::optional<CarriedColours> carried(fz_context* c, pdf_obj* cs, bool inside_palette) {
  if (is_null(c, cs)) {
    if (inside_palette) return std::nullopt;
    // No colour space is still an answer, unlike nullopt, which means the space cannot be carried.
    return CarriedColours{};
  }
  if (call(c, pdf_is_name, cs)) {
    int n = 0;
    if (is_name(c, cs, PDF_NAME(DeviceGray)) || is_name(c, cs, PDF_NAME(G))) n = 1;
    if (is_name(c, cs, PDF_NAME(DeviceRGB)) || is_name(c, cs, PDF_NAME(RGB))) n = 3;
    if (is_name(c, cs, PDF_NAME(DeviceCMYK)) || is_name(c, cs, PDF_NAME(CMYK))) n = 4;
    if (n == 0) return std::nullopt;
    return CarriedColours{cs, n};
  }
  if (!call(c, pdf_is_array, cs)) return std::nullopt;
  pdf_obj* family = call(c, pdf_array_get, cs, 0);
  if (is_name(c, family, PDF_NAME(ICCBased))) {
    const int n = call(c, pdf_to_int, get(c, call(c, pdf_array_get, cs, 1), PDF_NAME(N)));
    if (n != 1 && n != 3 && n != 4) return std::nullopt;
    return CarriedColours{cs, n};
  }
  if (is_name(c, family, PDF_NAME(CalGray))) return CarriedColours{cs, 1};
  if (!inside_palette && (is_name(c, family, PDF_NAME(Indexed)) || is_name(c, family, PDF_NAME(I)))) {
    std::optional<CarriedColours> base = carried(c, call(c, pdf_array_get, cs, 1), true);
    if (base) base->indexed = true;
    return base;
  }
  return std::nullopt;
}

}  // namespace

// An empty chain means unfiltered data; nullopt means entries that do not fit together.
std::optional<std::vector<FilterStep>> filter_chain(fz_context* c, pdf_obj* dict) {
  pdf_obj* filter = get(c, dict, PDF_NAME(Filter));
  pdf_obj* parms = get(c, dict, PDF_NAME(DecodeParms));
  if (is_null(c, parms)) parms = get(c, dict, PDF_NAME(DP));
  std::vector<FilterStep> chain;
  if (is_null(c, filter)) {
    if (!is_null(c, parms)) return std::nullopt;
    return chain;
  }
  if (call(c, pdf_is_name, filter)) {
    if (!is_null(c, parms) && !call(c, pdf_is_dict, parms)) return std::nullopt;
    chain.push_back({filter, is_null(c, parms) ? nullptr : parms});
    return chain;
  }
  if (!call(c, pdf_is_array, filter)) return std::nullopt;
  const int n = call(c, pdf_array_len, filter);
  const bool parms_array = call(c, pdf_is_array, parms);
  // Parameters pair with filters by position, so the lengths must match. A lone dictionary beside
  // a filter array is refused, even for one filter.
  if (!is_null(c, parms) && !(parms_array && call(c, pdf_array_len, parms) == n)) return std::nullopt;
  for (int i = 0; i < n; ++i) {
    pdf_obj* name = call(c, pdf_array_get, filter, i);
    pdf_obj* own = parms_array ? call(c, pdf_array_get, parms, i) : nullptr;
    if (!call(c, pdf_is_name, name)) return std::nullopt;
    // fast_path tests parms as a plain pointer, so a null object must become nullptr here.
    if (is_null(c, own))
      own = nullptr;
    else if (!call(c, pdf_is_dict, own))
      return std::nullopt;
    chain.push_back({name, own});
  }
  return chain;
}

// Pass name as a PDF_NAME constant: the short forms are found by comparing pointers.
bool is_filter(fz_context* c, const FilterStep& step, pdf_obj* name) {
  if (is_name(c, step.filter, name)) return true;
  if (name == PDF_NAME(FlateDecode)) return is_name(c, step.filter, PDF_NAME(Fl));
  if (name == PDF_NAME(DCTDecode)) return is_name(c, step.filter, PDF_NAME(DCT));
  return false;
}

std::optional<CarriedColours> carried_colours(fz_context* c, pdf_obj* colorspace) {
  return carried(c, colorspace, false);
}

FastPath fast_path(fz_context* c, pdf_obj* dict, const std::vector<FilterStep>& chain, int components) {
  FastPath none;
  if (components == 0 || chain.size() != 1) return none;
  if (call(c, pdf_to_int, get(c, dict, PDF_NAME(BitsPerComponent))) != 8) return none;
  // Decode remaps sample values, which taking the samples directly would miss.
  if (!is_null(c, get(c, dict, PDF_NAME(Decode)))) return none;
  const FilterStep& step = chain.front();
  if (is_filter(c, step, PDF_NAME(DCTDecode))) {
    // Parameters (a colour transform) change how the samples come out.
    return step.parms ? none : FastPath{ImageInfo::Plain::jpeg, 1};
  }
  if (!is_filter(c, step, PDF_NAME(FlateDecode))) return none;
  // Absent parameters or an absent Predictor read as 0, handled like 1: no prediction.
  const int predictor = call(c, pdf_dict_get_int, step.parms, PDF_NAME(Predictor));
  if (predictor <= 1) return {ImageInfo::Plain::flate, 1};
  // A PNG predictor is undone here only when its parameters describe the
  // image's own rows exactly (their defaults do not); TIFF's goes to MuPDF.
  const int width = call(c, pdf_to_int, get(c, dict, PDF_NAME(Width)));
  // Absent bits pass as 8, but absent Colors reads as 0 and never equals components, already known
  // to be nonzero. A 640 wide RGB image with predictor 15 needs Colors 3 and Columns 640.
  pdf_obj* bits = get(c, step.parms, PDF_NAME(BitsPerComponent));
  if (predictor >= 10 && predictor <= 15 &&
      call(c, pdf_dict_get_int, step.parms, PDF_NAME(Colors)) == components &&
      call(c, pdf_dict_get_int, step.parms, PDF_NAME(Columns)) == width &&
      (is_null(c, bits) || call(c, pdf_to_int, bits) == 8))
    return {ImageInfo::Plain::flate, predictor};
  return none;
}

}  // namespace sheafly::pdf
