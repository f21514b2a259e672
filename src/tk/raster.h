// Anti-aliased rounded shapes as RGBA pixels, for Tk photo images: Tk's canvas
// draws its own shapes without anti-aliasing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sheafly {

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0..1
};

/// "#rrggbb" to Rgb; throws std::invalid_argument for anything else.
Rgb parse_hex_colour(const std::string& hex);

/// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom.
class Raster {
 public:
  Raster(int width, int height);

  int width() const { return w_; }
  int height() const { return h_; }

  /// Paints a rounded rectangle covering [x0, x1) × [y0, y1) over what is there.
  void fill_rounded(double x0, double y0, double x1, double y1, double radius, Rgb colour);
  /// Paints only the ring of `border` pixels just inside that rectangle.
  void stroke_rounded(double x0, double y0, double x1, double y1, double radius, double border,
                      Rgb colour);

  std::vector<std::uint8_t> rgba() const;
  /// Coverage (alpha, 0..1) of one pixel, for tests.
  double alpha_at(int x, int y) const { return px_[(y * w_ + x) * 4 + 3]; }

 private:
  void paint(double x0, double y0, double x1, double y1, double radius, double inset, Rgb colour);

  int w_, h_;
  std::vector<double> px_;  // premultiplied r, g, b, a
};

}  // namespace sheafly
