// 4:2:0 YCbCr planes turned into RGB rows exactly as libjpeg turns them when
// it decodes a JPEG to RGB: a JPEG decoded once to planes (for encoding it
// again) then needs no second decode to be compared in RGB.
#pragma once

#include <vector>

namespace sheafly {

/// Planes laid out as tjDecompressToYUV2 writes them with a padding of 1: Y
/// of (width + 1) & ~1 by (height + 1) & ~1 samples, then Cb and Cr of half
/// that each way.
class Yuv420ToRgb {
 public:
  /// The image must be at least 5 pixels wide (libjpeg's interpolation
  /// needs 3 chroma columns).
  Yuv420ToRgb(const unsigned char* planes, int width, int height);
  /// Rows top .. top + rows - 1 as RGB, width * 3 bytes each, into `out`.
  void rows(int top, int rows, unsigned char* out);

 private:
  void chroma_row(const unsigned char* plane, int y, unsigned char* out);

  const unsigned char* y_;
  const unsigned char* cb_;
  const unsigned char* cr_;
  int width_;
  int height_;
  int luma_stride_;
  int chroma_width_;
  int chroma_height_;
  std::vector<int> sums_;
  std::vector<unsigned char> cb_row_;
  std::vector<unsigned char> cr_row_;
};

}  // namespace sheafly
