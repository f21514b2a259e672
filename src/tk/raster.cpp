/*
 * Paints anti-aliased rounded rectangles into a buffer of doubles and converts it to bytes. Fills
 * and strokes share one paint routine, which turns a pixel's distance from the outline into
 * coverage and blends the colour over what is there. Colour is stored multiplied by alpha, so
 * painting needs no division; the byte conversion divides it out.
 */
#include "tk/raster.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sheafly {
namespace {

// Signed distance from (px, py) to a rounded box (negative inside).
double rounded_box_distance(double px, double py, double x0, double y0, double x1, double y1,
                            double r) {
  double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  double hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
  // No corner can exceed half the shorter side: a 10 by 6 box with radius 8 gets 3.
  r = std::clamp(r, 0.0, std::min(hx, hy));
  double qx = std::abs(px - cx) - (hx - r);
  double qy = std::abs(py - cy) - (hy - r);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// A ramp one pixel wide, centred on the edge: distance -0.5 gives 1, 0 gives 0.5 and 0.5 gives 0.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

}  // namespace

Rgb parse_hex_colour(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') throw std::invalid_argument("not a #rrggbb colour: " + hex);
  // For "#3366ff", channel(1) reads "66", which is 102 / 255 = 0.4.
  auto channel = [&](int i) { return std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0; };
  return {channel(0), channel(1), channel(2)};
}

Raster::Raster(int width, int height)
    : w_(std::max(width, 0)), h_(std::max(height, 0)), px_(static_cast<size_t>(w_) * h_ * 4, 0.0) {}

void Raster::paint(double x0, double y0, double x1, double y1, double radius, double inset,
                   Rgb colour) {
  if (x1 <= x0 || y1 <= y0) return;
  for (int y = 0; y < h_; ++y) {
    for (int x = 0; x < w_; ++x) {
      // Sampled at the pixel's centre, so a straight edge on a whole coordinate stays sharp.
      double px = x + 0.5, py = y + 0.5;
      double a = coverage(rounded_box_distance(px, py, x0, y0, x1, y1, radius));
      if (inset > 0) {
        // The radius shrinks with the inset so that both arcs keep one centre and the ring an even
        // width.
        double inner = coverage(rounded_box_distance(px, py, x0 + inset, y0 + inset, x1 - inset,
                                                     y1 - inset, std::max(radius - inset, 0.0)));
        if (x1 - x0 <= 2 * inset || y1 - y0 <= 2 * inset) inner = 0;
        a = std::max(a - inner, 0.0);
      }
      if (a <= 0) continue;
      double* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
      p[0] = colour.r * a + p[0] * (1 - a);
      p[1] = colour.g * a + p[1] * (1 - a);
      p[2] = colour.b * a + p[2] * (1 - a);
      p[3] = a + p[3] * (1 - a);
    }
  }
}

void Raster::fill_rounded(double x0, double y0, double x1, double y1, double radius, Rgb colour) {
  paint(x0, y0, x1, y1, radius, 0, colour);
}

void Raster::stroke_rounded(double x0, double y0, double x1, double y1, double radius,
                            double border, Rgb colour) {
  paint(x0, y0, x1, y1, radius, border, colour);
}

std::vector<std::uint8_t> Raster::rgba() const {
  std::vector<std::uint8_t> out(px_.size());
  for (size_t i = 0; i < px_.size(); i += 4) {
    double a = px_[i + 3];
    for (int c = 0; c < 3; ++c) {
      // An untouched pixel has alpha 0 and must not be divided by it.
      double v = a > 0 ? px_[i + c] / a : 0;
      out[i + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    out[i + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255));
  }
  return out;
}

}  // namespace sheafly
