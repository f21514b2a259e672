// Telling graphics from photographs, and the fidelity measure that decides
// how far a JPEG of graphics may go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "operations/codecs/image_fidelity.h"
#include "operations/codecs/image_kind.h"
#include "operations/codecs/jpeg_codec.h"
#include "support/image_data.h"

namespace sheafly {
namespace {

// Two whole images of `width` x `height` pixels, rows `stride_a` and
// `stride_b` bytes apart, through the meter a band at a time (on the tiles
// `only` marks, when it is given).
Fidelity compare_samples(const unsigned char* a, int stride_a, const unsigned char* b, int stride_b, int width,
                         int height, int components, const GraphicTiles* only = nullptr) {
  FidelityMeter meter(width, components, only);
  for (int top = 0; top < height; top += FidelityMeter::BAND) {
    const std::size_t skip_a = static_cast<std::size_t>(top) * stride_a;
    const std::size_t skip_b = static_cast<std::size_t>(top) * stride_b;
    meter.add_band(a + skip_a, stride_a, b + skip_b, stride_b, std::min(FidelityMeter::BAND, height - top));
  }
  return meter.result();
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One tile of a 40x20 RGB image (rows padded to 130 bytes) off by 32 in every
// sample: the whole image hardly moves, that tile drops to 18 dB. The tiles at
// the right edge are narrower, and count only their own pixels. Restricted to
// the tiles a mark names, the meter sees only those.
TEST(ImageFidelity, FindsTheWorstTileAmongThoseItIsToldToLookAt) {
  const int width = 40, height = 20, components = 3, stride = 130;
  std::vector<unsigned char> a(static_cast<std::size_t>(stride) * height, 100), b = a;
  EXPECT_EQ(compare_samples(a.data(), stride, b.data(), stride, width, height, components).psnr, 99.0);

  for (int y = 0; y < 16; ++y)
    for (int x = 32; x < 40; ++x)
      for (int c = 0; c < components; ++c) b[y * stride + x * components + c] = 132;
  const Fidelity f = compare_samples(a.data(), stride, b.data(), stride, width, height, components);
  EXPECT_NEAR(f.worst_tile_psnr, 10 * std::log10(255.0 * 255.0 / 1024.0), 1e-9);
  EXPECT_NEAR(f.psnr, 10 * std::log10(255.0 * 255.0 / (1024.0 * 128 / 800)), 1e-9);
  EXPECT_FALSE(is_faithful(f));
  EXPECT_TRUE(is_faithful({20.0, 30.0}));
  EXPECT_FALSE(is_faithful({40.0, 29.9}));

  // A bar of another flat colour in the first tile: its edges mark the first
  // two tiles of each band, and the changed tile (the third) is not looked at.
  std::vector<unsigned char> marked(a);
  for (int y = 0; y < height; ++y)
    for (int x = 8; x < 16; ++x)
      for (int c = 0; c < components; ++c) marked[y * stride + x * components + c] = 250;
  const GraphicTiles graphics(marked.data(), stride, width, height, components);
  EXPECT_EQ(graphics.count(), 4u);
  EXPECT_TRUE(graphics.marked(0, 0) && graphics.marked(1, 1) && !graphics.marked(0, 2));
  EXPECT_EQ(compare_samples(a.data(), stride, b.data(), stride, width, height, components, &graphics).psnr, 99.0);
}

// A photograph (gradients, a ripple, noise; or grain) has no graphic tiles
// and takes quality 55 unchecked. A screenshot of text on flat colour is
// graphics, whose JPEG at 55 rings around the strokes past the check.
TEST(ImageKind, PhotographsAndGraphics) {
  const int width = 320, height = 240;
  struct Case {
    const char* what;
    std::string samples;
    int components;
    bool photograph;
  };
  std::string text = test::flat_samples(width, height, 3, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((y / 9) % 2 == 0 && (x % 5 == 0 || (x + 2 * y) % 7 == 0))
        text.replace(static_cast<std::size_t>(y * width + x) * 3, 3, 3, '\x0a');
  const std::vector<Case> cases = {
      {"photograph", test::smooth_samples(width, height, 3, 1), 3, true},
      {"grey photograph", test::smooth_samples(width, height, 1, 3), 1, true},
      {"chart", test::flat_samples(width, height, 3, 1), 3, false},
      {"text on flat colour", text, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int stride = width * c.components;
    const GraphicTiles graphics(bytes(c.samples), stride, width, height, c.components);
    EXPECT_EQ(graphics.photograph(), c.photograph);
  }
  const GraphicTiles graphics(bytes(text), width * 3, width, height, 3);
  const std::vector<unsigned char> q55 = encode_jpeg(bytes(text), width, height, width * 3, 3, 55);
  EXPECT_FALSE(jpeg_is_faithful(q55, bytes(text), width, height, width * 3, 3, graphics));
}

}  // namespace
}  // namespace sheafly
