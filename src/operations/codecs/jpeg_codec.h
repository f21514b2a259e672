// JPEG through libjpeg-turbo: MuPDF 1.21 has no JPEG writer, and turbo's own
// decoder is faster and leaner than MuPDF's image path for plain JPEGs.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "operations/codecs/image_kind.h"

namespace sheafly {

class StopToken;

struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;  ///< 1 for grey, 3 for YCbCr or RGB, 4 for CMYK or YCCK
  bool yuv420 = false;  ///< YCbCr with 4:2:0 chroma
};

/// The header of a JPEG, or nothing when it cannot be read.
std::optional<JpegHeader> read_jpeg_header(const unsigned char* data, std::size_t size);

/// Encodes rows of 8-bit samples (`stride` bytes apart) as a baseline JPEG
/// with Huffman tables fitted to the image, of the same components: 1 grey,
/// 3 RGB (4:2:0), 4 CMYK (stored as 4:2:0 YCCK with Adobe's marker; PDF
/// viewers read back the CMYK values as given, not inverted). Throws OperationError on failure,
/// JobStopped once `stop` (if any) is asked for.
std::vector<unsigned char> encode_jpeg(const unsigned char* samples, int width, int height, int stride,
                                       int components, int quality, const StopToken* stop = nullptr);

/// Whether `jpeg` decodes close enough to the `samples` it was made from, on
/// their `graphics` tiles, to replace them (see is_faithful in
/// image_fidelity.h). Throws OperationError, or JobStopped.
bool jpeg_is_faithful(const std::vector<unsigned char>& jpeg, const unsigned char* samples, int width,
                      int height, int stride, int components, const GraphicTiles& graphics,
                      const StopToken* stop = nullptr);

/// A JPEG decoded once, to be encoded again at several qualities in its own
/// colours: grey as grey, YCbCr or RGB as 3-component 4:2:0, CMYK or YCCK as
/// CMYK. A 4:2:0 YCbCr source stays in YCbCr planes on the way, which skips
/// two colour conversions and keeps its chroma samples as they are. The
/// decoded image lives in the thread's scratch buffers: it is valid until
/// the next JpegReencoder on the thread, or ScratchBuffer::release_all.
/// Each step ends early with JobStopped once `stop` (if any) is asked for.
class JpegReencoder {
 public:
  /// Decodes `data`. Throws OperationError, also for a JPEG that warns.
  JpegReencoder(const unsigned char* data, std::size_t size, const StopToken* stop = nullptr);
  std::vector<unsigned char> encode(int quality) const;
  /// The source's graphic tiles (on its luma alone when it is kept as planes).
  GraphicTiles graphic_tiles() const;
  /// Whether `jpeg` (from encode) decodes close enough to the source on its
  /// `graphics` tiles, both as RGB (or grey, or CMYK), to replace it. Throws
  /// OperationError.
  bool is_faithful(const std::vector<unsigned char>& jpeg, const GraphicTiles& graphics) const;

 private:
  int width_ = 0;
  int height_ = 0;
  int components_ = 0;
  bool planes_ = false;  // 4:2:0 YCbCr planes, else rows of samples
  const unsigned char* decoded_ = nullptr;
  const StopToken* stop_ = nullptr;
};

}  // namespace sheafly
