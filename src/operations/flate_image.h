// Decoding plain Flate images (8-bit grey or RGB, optionally with PNG row
// predictors) without MuPDF: zlib and a row unfilter are several times faster
// than MuPDF's generic predictor stream.
#pragma once

#include <cstddef>

namespace sheafly {

/// Inflates `size` bytes into width*height pixels of `components` (1 or 3)
/// bytes each, undoes PNG predictors when `predictor` >= 10, and widens grey to
/// RGB. Returns rows of width*3 bytes in a buffer of the calling thread, valid
/// until its next call. Throws OperationError when the data is damaged or short.
const unsigned char* decode_flate_rgb(const unsigned char* data, std::size_t size, int width,
                                      int height, int components, int predictor);

}  // namespace sheafly
