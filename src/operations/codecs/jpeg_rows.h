// A JPEG decoded a band of rows at a time through libjpeg, so that comparing
// two images never holds either whole: a 14000 x 14000 photo decodes to
// 588 MB, a band of it to a few hundred kilobytes. A job's stop ends the
// decoding between two bands of rows (JobStopped).
#pragma once

#include <cstddef>
#include <memory>

namespace sheafly {

class StopToken;

class JpegRows {
 public:
  /// Samples of `components` per pixel: 1 grey, 3 RGB, 4 CMYK; 0 for the
  /// JPEG's own colour space as it is coded (YCbCr stays YCbCr). Throws
  /// JobStopped once `stop` (if any) is asked for.
  JpegRows(const unsigned char* data, std::size_t size, int components, const StopToken* stop = nullptr);
  ~JpegRows();
  JpegRows(const JpegRows&) = delete;
  JpegRows& operator=(const JpegRows&) = delete;

  /// False once the JPEG failed to decode, or gave a warning (damaged data).
  bool ok() const;
  int width() const;
  int height() const;
  int components() const;  ///< samples per pixel of the rows read
  /// Reads the next `rows` rows (fewer at the end), width() * components()
  /// bytes each, into `out`; returns how many, 0 at the end or on failure.
  /// Throws JobStopped once the stop is asked for.
  int read(unsigned char* out, int rows);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Decodes a 4:2:0 YCbCr JPEG into planes laid out as tjDecompressToYUV2
/// writes them with a padding of 1 (yuv420_rgb.h), the same samples, into
/// `planes` of tjBufSizeYUV2's size. False when it is no such JPEG, fails
/// or warns; throws JobStopped once `stop` (if any) is asked for.
bool decode_yuv420_planes(const unsigned char* data, std::size_t size, unsigned char* planes,
                          const StopToken* stop = nullptr);

}  // namespace sheafly
