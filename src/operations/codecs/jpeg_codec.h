// JPEG through libjpeg-turbo: MuPDF 1.21 has no JPEG writer, and turbo's own
// decoder is faster and leaner than MuPDF's image path for plain JPEGs.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace sheafly {

struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;  ///< 1 for grey, 3 for YCbCr or RGB, 4 for CMYK or YCCK
};

/// The header of a JPEG, or nothing when it cannot be read.
std::optional<JpegHeader> read_jpeg_header(const unsigned char* data, std::size_t size);

/// Encodes rows of 8-bit samples (`stride` bytes apart) as a baseline JPEG
/// with Huffman tables fitted to the image, of the same components: 1 grey,
/// 3 RGB (4:2:0), 4 CMYK (stored as 4:2:0 YCCK with Adobe's marker; PDF
/// viewers read back the CMYK values as given, not inverted). Throws OperationError on failure.
std::vector<unsigned char> encode_jpeg(const unsigned char* samples, int width, int height, int stride,
                                       int components, int quality);

/// Decodes a JPEG and encodes it again in its own colours: grey as grey, YCbCr
/// or RGB as 3-component 4:2:0, CMYK or YCCK as CMYK. A 4:2:0 YCbCr source stays
/// in YCbCr on the way, which skips two colour conversions and keeps its chroma
/// samples as they are. Throws OperationError.
std::vector<unsigned char> reencode_jpeg(const unsigned char* data, std::size_t size, int quality);

/// Whether `jpeg` decodes close enough to the `samples` it was made from to
/// replace them (see is_faithful in image_fidelity.h). Throws OperationError.
bool jpeg_is_faithful(const std::vector<unsigned char>& jpeg, const unsigned char* samples, int width,
                      int height, int stride, int components);

/// The same for a JPEG that reencode_jpeg made from `original`.
bool reencoded_jpeg_is_faithful(const unsigned char* original, std::size_t size,
                                const std::vector<unsigned char>& jpeg);

}  // namespace sheafly
