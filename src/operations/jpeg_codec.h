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
  int components = 0;  ///< 1 for grey, 3 for YCbCr or RGB; 4 (CMYK/YCCK) is not ours to decode
};

/// The header of a JPEG, or nothing when it cannot be read.
std::optional<JpegHeader> read_jpeg_header(const unsigned char* data, std::size_t size);

/// Encodes 8-bit RGB rows (`stride` bytes apart) as a baseline 4:2:0 JPEG.
/// Throws OperationError on failure.
std::vector<unsigned char> encode_jpeg(const unsigned char* rgb, int width, int height, int stride,
                                       int quality);

/// Decodes a grey, YCbCr or RGB JPEG and encodes it again as a 3-component
/// 4:2:0 JPEG. A 4:2:0 source stays in YCbCr on the way, which skips two colour
/// conversions and keeps its chroma samples as they are. Throws OperationError.
std::vector<unsigned char> reencode_jpeg(const unsigned char* data, std::size_t size, int quality);

}  // namespace sheafly
