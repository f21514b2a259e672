// JPEG encoding through libjpeg itself, with Huffman tables fitted to the
// image in the same run: TurboJPEG writes only the standard tables, and
// fitting them afterwards meant decoding every new JPEG's coefficients again.
// The settings are TurboJPEG's (quality, DCT method, sampling, markers), so
// the coefficients are those it would write.
#pragma once

#include <cstddef>
#include <vector>

namespace sheafly {

class StopToken;

/// Encodes rows of 8-bit samples (`stride` bytes apart) as a baseline JPEG of
/// the same components: 1 grey, 3 RGB (as 4:2:0 YCbCr), 4 CMYK (as 4:2:0 YCCK
/// with Adobe's marker). Throws OperationError on failure, JobStopped once
/// `stop` (if any) is asked for (libjpeg sees it between rows and passes).
std::vector<unsigned char> encode_rows_as_jpeg(const unsigned char* samples, int width, int height, int stride,
                                               int components, int quality, const StopToken* stop = nullptr);

/// Encodes 4:2:0 YCbCr planes laid out as tjDecompressToYUV2 writes them with
/// a padding of 1 (Y, then Cb, then Cr, each row as wide as its plane).
/// Throws OperationError on failure, or JobStopped.
std::vector<unsigned char> encode_yuv420_as_jpeg(const unsigned char* planes, int width, int height,
                                                 int quality, const StopToken* stop = nullptr);

}  // namespace sheafly
