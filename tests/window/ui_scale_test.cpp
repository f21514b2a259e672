// The screen's scale capped so that the whole window fits the work area.
#include <gtest/gtest.h>

#include "tk/ui_scale.h"

namespace sheafly::test {
namespace {

TEST(FittingFactor, CapsTheDpiFactorToTheWorkArea) {
  struct Case {
    double dpi_factor;
    int area_width, area_height;
    double factor;
  } cases[] = {
      {1.0, 2560, 1600, 1.0},    // room to spare: the DPI's factor
      {2.0, 2560, 1600, 2.0},
      {1.5, 1366, 768, 1.25},    // 768 less a 60-pixel title bar and frame is 708: 1.264
      {2.0, 1280, 720, 1.125},   // 720 less 80 is 640: 1.143
      {2.0, 1280, 640, 1.0},     // never below 1, even where 1 does not fit
      {1.0, 800, 500, 1.0},
      {2.0, 1000, 1600, 1.625},  // the width can be the limit: 992 / 600 = 1.653
  };
  for (const auto& c : cases)
    EXPECT_EQ(UiScale::fitting_factor(c.dpi_factor, 600, 560, c.area_width, c.area_height), c.factor)
        << c.dpi_factor << " on " << c.area_width << "x" << c.area_height;
  // Without a window size only the rounding and the floor apply.
  EXPECT_EQ(UiScale::fitting_factor(1.5, 0, 0, 100, 100), 1.5);
}

}  // namespace
}  // namespace sheafly::test
