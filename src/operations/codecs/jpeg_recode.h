// Rewriting a JPEG's entropy coding without touching its DCT coefficients:
// Huffman tables fitted to the image (or a progressive scan script) instead of
// the standard ones, which makes the same pixels take fewer bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace sheafly {

class StopToken;

/// A smaller copy of a JPEG found in a document, with exactly the same
/// decoded pixels, or nothing. Only plain JPEGs are rewritten: Huffman-coded,
/// 8-bit, grey or YCbCr that every reader takes for YCbCr; arithmetic coding,
/// lossless or hierarchical frames, RGB, CMYK and YCCK (whose Adobe transform
/// readers read each in their own way) stay as they are. Both codings are
/// tried and the smaller kept; the result is decoded and compared with the
/// source before it is offered. Throws JobStopped once `stop` (if any) is
/// asked for: libjpeg sees it between rows and passes.
std::optional<std::vector<unsigned char>> smaller_lossless_jpeg(const unsigned char* data, std::size_t size,
                                                                const StopToken* stop = nullptr);

}  // namespace sheafly
