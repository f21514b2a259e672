// One factor by which a layout drawn for a 96-dpi screen is drawn on this
// one: sizes, paddings, radii and fonts all grow together, so the window
// keeps its proportions and its text stays sharp (fonts are asked for at the
// larger size, never enlarged as pictures).
#pragma once

#include <string>

#include "tk/tcl_interp.h"

namespace sheafly {

class UiScale {
 public:
  /// The factor 1: sizes as designed, fonts as their points say.
  UiScale() = default;
  UiScale(double factor, double font_dpi) : factor_(factor), font_dpi_(font_dpi) {}

  /// Reads the screen's DPI as the desktop announces it (Tk's `tk scaling`
  /// and the Xft.dpi X resource, whichever says more), rounded to eighths
  /// and never below 1. A window of `design_width` × `design_height` design
  /// pixels must fit the screen's work area at that scale, title bar and
  /// all: on a screen too small for it the factor is lowered until it does
  /// (`fitting_factor`). Also makes Tk's pixel sizes and Xft's point sizes
  /// agree, and scales Tk's own named fonts (dialogs, menus) by the factor.
  static UiScale from_screen(tcl::Interp& tcl, int design_width = 0, int design_height = 0);

  /// The title bar and frame a window manager adds, in design pixels: drawn
  /// at the desktop's scale, so it grows with `dpi_factor`, not with ours.
  static constexpr int TITLE_BAR = 36, FRAME = 4;

  /// The largest factor up to `dpi_factor`, in eighths and never below 1, at
  /// which a window of `design_width` × `design_height` and the window
  /// manager's title bar and frame fit an area of `area_width` ×
  /// `area_height` screen pixels.
  static double fitting_factor(double dpi_factor, int design_width, int design_height,
                               int area_width, int area_height);

  double factor() const { return factor_; }
  /// A design length in pixels at this scale.
  int px(double design_pixels) const;
  /// A line width: scaled, but never thinner than one pixel.
  int line(double design_pixels) const;
  /// A Tk font description {family size ?style…?} at this scale: negative
  /// (pixel) sizes are multiplied, point sizes become the points that give
  /// the design's pixels at the screen's font DPI.
  tcl::Obj font(const tcl::Obj& design_font) const;
  /// The same for a bare Tk font size.
  int font_size(int design_size) const;

 private:
  double factor_ = 1.0;
  double font_dpi_ = 96.0;  // pixels per inch of point sizes: Xft's DPI, equal to Tk's
};

}  // namespace sheafly
