// Decoding plain Flate images (8-bit grey, RGB or CMYK, optionally with PNG
// row predictors) without MuPDF: zlib and a row unfilter are several times faster
// than MuPDF's generic predictor stream.
#pragma once

#include <cstddef>

namespace sheafly {

class StopToken;

/// Inflates `size` bytes into width*height pixels of `components` (1, 3 or 4)
/// bytes each and undoes PNG predictors when `predictor` >= 10. Returns rows of
/// width*components bytes in a buffer of the calling thread, valid until its
/// next call. Throws OperationError when the data is damaged or short, and
/// JobStopped between rows once `stop` (if any) is asked for.
const unsigned char* decode_flate_samples(const unsigned char* data, std::size_t size, int width,
                                          int height, int components, int predictor,
                                          const StopToken* stop = nullptr);

}  // namespace sheafly
