// The anti-aliased shapes behind the rounded widgets.
#include "tk/raster.h"

#include <gtest/gtest.h>

namespace sheafly::test {
namespace {

TEST(Raster, ThinBarIsAPill) {
  // The progress bar: 5 pixels high, radius 2.
  Raster r(40, 5);
  r.fill_rounded(0, 0, 40, 5, 2, parse_hex_colour("#1f6feb"));
  EXPECT_DOUBLE_EQ(r.alpha_at(20, 2), 1.0);  // body
  EXPECT_DOUBLE_EQ(r.alpha_at(20, 0), 1.0);  // straight top edge
  EXPECT_LT(r.alpha_at(0, 0), 0.5);          // corners cut away...
  EXPECT_LT(r.alpha_at(39, 4), 0.5);
  EXPECT_GT(r.alpha_at(0, 0), 0.0);          // ...with a soft edge, not a hard step
  EXPECT_DOUBLE_EQ(r.alpha_at(0, 2), 1.0);   // round end reaches the side at mid-height
}

TEST(Raster, BorderRingLeavesTheInsideEmpty) {
  Raster r(30, 20);
  r.stroke_rounded(0, 0, 30, 20, 6, 1, parse_hex_colour("#30363d"));
  EXPECT_DOUBLE_EQ(r.alpha_at(15, 0), 1.0);
  EXPECT_DOUBLE_EQ(r.alpha_at(15, 10), 0.0);
  auto px = r.rgba();
  EXPECT_EQ(px[(0 * 30 + 15) * 4 + 0], 0x30);  // straight colour, not premultiplied
}

TEST(Raster, ColoursAreHexOnly) {
  EXPECT_THROW(parse_hex_colour("red"), std::invalid_argument);
  Rgb c = parse_hex_colour("#ff8000");
  EXPECT_DOUBLE_EQ(c.r, 1.0);
  EXPECT_NEAR(c.g, 128 / 255.0, 1e-12);
}

}  // namespace
}  // namespace sheafly::test
