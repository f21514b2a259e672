/*
 * Computes RGB rows from 4:2:0 planes in integer arithmetic. For each row, the matching Cb and Cr
 * rows are first widened to full width into two buffers, then combined with luma through lookup
 * tables. Rows can be asked for in any order, since each depends on the planes alone. The planes
 * are not copied and must outlive the object, and its buffers are shared between calls, so two
 * threads must not use one object at once.
 */
#include "operations/codecs/yuv420_rgb.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "operations/error.h"

namespace sheafly {
namespace {

// libjpeg's fixed-point YCbCr to RGB (jdcolor.c), 16 fraction bits.
constexpr int SCALE_BITS = 16;
constexpr std::int32_t ONE_HALF = std::int32_t{1} << (SCALE_BITS - 1);
// Adding 0.5 rounds correctly for positive values only, hence the minus sign outside the call for
// the green factors.
constexpr std::int32_t fix(double x) { return static_cast<std::int32_t>(x * (1 << SCALE_BITS) + 0.5); }

// Red and blue each need one chroma sample, so their entries are finished integers: Cr 228 adds
// 140 to red. Green needs both, so its two entries keep their fraction bits until summed, and only
// cb_g carries the rounding half, which must be added once.
struct Tables {
  std::array<int, 256> cr_r, cb_b;
  std::array<std::int32_t, 256> cr_g, cb_g;
  Tables() {
    for (int i = 0; i < 256; ++i) {
      const std::int32_t x = i - 128;
      cr_r[i] = static_cast<int>((fix(1.40200) * x + ONE_HALF) >> SCALE_BITS);
      cb_b[i] = static_cast<int>((fix(1.77200) * x + ONE_HALF) >> SCALE_BITS);
      cr_g[i] = -fix(0.71414) * x;
      cb_g[i] = -fix(0.34414) * x + ONE_HALF;
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Sums do leave the byte range: luma 255 with Cr 255 gives 433 for red.
unsigned char clamp(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

}  // namespace

Yuv420ToRgb::Yuv420ToRgb(const unsigned char* planes, int width, int height)
    : width_(width),
      height_(height),
      luma_stride_((width + 1) & ~1),
      chroma_width_((width + 1) / 2),
      chroma_height_((height + 1) / 2),
      sums_(static_cast<std::size_t>(chroma_width_)),
      cb_row_(static_cast<std::size_t>(chroma_width_) * 2),
      cr_row_(static_cast<std::size_t>(chroma_width_) * 2) {
  // Width 5 gives 3 chroma columns, width 4 only 2.
  if (width < 5 || height < 1) throw OperationError("image too small for 4:2:0 interpolation");
  y_ = planes;
  // Doubling the chroma height gives the padded luma height: 6 rows for an image of 5.
  cb_ = y_ + static_cast<std::size_t>(luma_stride_) * (chroma_height_ * 2);
  cr_ = cb_ + static_cast<std::size_t>(chroma_width_) * chroma_height_;
}

// libjpeg's "fancy" 2x2 upsampling (jdsample.c, h2v2_fancy_upsample): each
// output sample is 9/16 of the nearest chroma sample, 3/16 of each of its
// two next neighbours and 1/16 of the diagonal one, rounded alternately up
// and down; rows and columns past the edges repeat the edge.
void Yuv420ToRgb::chroma_row(const unsigned char* plane, int y, unsigned char* out) {
  const int nearest = y / 2;
  // Even rows lean on the chroma row above, odd ones on the one below: row 4 pairs chroma rows 2
  // and 1, row 5 pairs 2 and 3.
  const int other = y % 2 == 0 ? std::max(nearest - 1, 0) : std::min(nearest + 1, chroma_height_ - 1);
  const unsigned char* near_row = plane + static_cast<std::size_t>(nearest) * chroma_width_;
  const unsigned char* other_row = plane + static_cast<std::size_t>(other) * chroma_width_;
  int* sums = sums_.data();
  const int n = chroma_width_;
  for (int c = 0; c < n; ++c) sums[c] = near_row[c] * 3 + other_row[c];
  out[0] = static_cast<unsigned char>((sums[0] * 4 + 8) >> 4);
  out[1] = static_cast<unsigned char>((sums[0] * 3 + sums[1] + 7) >> 4);
  // With sums 400 and 440, the two samples between them are 102.5 and 107.5 before rounding;
  // adding 7 gives 102, adding 8 gives 108.
  for (int c = 1; c < n - 1; ++c) {
    out[2 * c] = static_cast<unsigned char>((sums[c] * 3 + sums[c - 1] + 8) >> 4);
    out[2 * c + 1] = static_cast<unsigned char>((sums[c] * 3 + sums[c + 1] + 7) >> 4);
  }
  out[2 * n - 2] = static_cast<unsigned char>((sums[n - 1] * 3 + sums[n - 2] + 8) >> 4);
  out[2 * n - 1] = static_cast<unsigned char>((sums[n - 1] * 4 + 7) >> 4);
}

// The range is not checked: it must lie within the image's rows.
void Yuv420ToRgb::rows(int top, int rows, unsigned char* out) {
  const Tables& t = tables();
  for (int y = top; y < top + rows; ++y) {
    chroma_row(cb_, y, cb_row_.data());
    chroma_row(cr_, y, cr_row_.data());
    const unsigned char* luma = y_ + static_cast<std::size_t>(y) * luma_stride_;
    for (int x = 0; x < width_; ++x, out += 3) {
      const int l = luma[x], cb = cb_row_[x], cr = cr_row_[x];
      out[0] = clamp(l + t.cr_r[cr]);
      out[1] = clamp(l + static_cast<int>((t.cb_g[cb] + t.cr_g[cr]) >> SCALE_BITS));
      out[2] = clamp(l + t.cb_b[cb]);
    }
  }
}

}  // namespace sheafly
