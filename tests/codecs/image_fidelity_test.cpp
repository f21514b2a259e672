// The fidelity measure that decides whether a JPEG may replace an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "operations/codecs/image_fidelity.h"

namespace sheafly {
namespace {

// Two whole images of `width` x `height` pixels, rows `stride_a` and
// `stride_b` bytes apart, through the meter a band at a time.
Fidelity compare_samples(const unsigned char* a, int stride_a, const unsigned char* b, int stride_b, int width,
                         int height, int components) {
  FidelityMeter meter(width, components);
  for (int top = 0; top < height; top += FidelityMeter::BAND) {
    const std::size_t skip_a = static_cast<std::size_t>(top) * stride_a;
    const std::size_t skip_b = static_cast<std::size_t>(top) * stride_b;
    meter.add_band(a + skip_a, stride_a, b + skip_b, stride_b, std::min(FidelityMeter::BAND, height - top));
  }
  return meter.result();
}

// One tile of a 40x20 RGB image (rows padded to 130 bytes) off by 32 in every
// sample: the whole image hardly moves, that tile drops to 18 dB. The tiles at the
// right edge are narrower, and count only their own pixels.
TEST(ImageFidelity, FindsTheWorstTileWhereTheWholeImageHardlyMoves) {
  const int width = 40, height = 20, components = 3, stride = 130;
  std::vector<unsigned char> a(static_cast<std::size_t>(stride) * height, 100), b = a;
  EXPECT_EQ(compare_samples(a.data(), stride, b.data(), stride, width, height, components).psnr, 99.0);

  for (int y = 0; y < 16; ++y)
    for (int x = 32; x < 40; ++x)
      for (int c = 0; c < components; ++c) b[y * stride + x * components + c] = 132;
  const Fidelity f = compare_samples(a.data(), stride, b.data(), stride, width, height, components);
  EXPECT_NEAR(f.worst_tile_psnr, 10 * std::log10(255.0 * 255.0 / 1024.0), 1e-9);
  EXPECT_NEAR(f.psnr, 10 * std::log10(255.0 * 255.0 / (1024.0 * 128 / 800)), 1e-9);
  EXPECT_FALSE(is_faithful(f)) << "a tile below 22 dB";
  EXPECT_TRUE(is_faithful({32.0, 22.0}));
  EXPECT_FALSE(is_faithful({31.9, 40.0}));
}

}  // namespace
}  // namespace sheafly
