// JPEG encoding through libjpeg-turbo (MuPDF 1.21 has no JPEG writer).
#pragma once

#include <vector>

namespace sheafly {

/// Encodes 8-bit RGB rows (width*3 bytes each) as a baseline JPEG with 4:2:0
/// chroma subsampling. Throws OperationError on failure.
std::vector<unsigned char> encode_jpeg(const unsigned char* rgb, int width, int height, int quality);

}  // namespace sheafly
