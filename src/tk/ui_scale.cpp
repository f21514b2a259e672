#include "tk/ui_scale.h"

#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sheafly {
namespace {

// Tk's own fonts, which its dialogs and menus use.
const char* const TK_NAMED_FONTS[] = {"TkDefaultFont", "TkTextFont",   "TkFixedFont",
                                      "TkMenuFont",    "TkHeadingFont", "TkCaptionFont",
                                      "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"};

// The Xft.dpi X resource, which desktops set for their scale; 0 when unset.
double xft_dpi(tcl::Interp& tcl) {
  Tk_Window main = Tk_MainWindow(tcl.raw());
  if (!main) return 0;
  const char* value = XGetDefault(Tk_Display(main), "Xft", "dpi");
  if (!value) return 0;
  double dpi = std::strtod(value, nullptr);
  return dpi > 0 && dpi < 10000 ? dpi : 0;
}

}  // namespace

UiScale UiScale::from_screen(tcl::Interp& tcl) {
  const double tk_dpi = std::stod(tcl.eval({"tk", "scaling"})) * 72.0;
  const double desktop_dpi = xft_dpi(tcl);
  // Eighths: a screen's millimetres are rounded (Xvfb's "-dpi 96" comes out
  // as 96.08), and desktops scale in steps such as 125 % or 150 %.
  double factor = std::round(std::max(tk_dpi, desktop_dpi) / 96.0 * 8.0) / 8.0;
  factor = std::max(factor, 1.0);
  // Tk turns pixel sizes into points by its own DPI and Xft turns points
  // into pixels by Xft.dpi when that is set: made equal, a pixel is a pixel.
  double font_dpi = tk_dpi;
  if (desktop_dpi > 0) {
    tcl.call({"tk", "scaling", desktop_dpi / 72.0});
    font_dpi = desktop_dpi;
  }
  UiScale scale(factor, font_dpi);
  for (const char* name : TK_NAMED_FONTS) {
    try {
      int size = std::stoi(tcl.eval({"font", "configure", name, "-size"}));
      tcl.call({"font", "configure", name, "-size", scale.font_size(size)});
    } catch (const std::exception&) {
      // Not every Tk defines every one of them.
    }
  }
  return scale;
}

int UiScale::px(double design_pixels) const {
  return static_cast<int>(std::lround(design_pixels * factor_));
}

int UiScale::line(double design_pixels) const {
  return design_pixels > 0 ? std::max(px(design_pixels), 1) : 0;
}

int UiScale::font_size(int design_size) const {
  if (design_size < 0) return -std::max(px(-design_size), 1);
  if (design_size == 0) return 0;
  // Designed for 96 dpi, where a point is 4/3 of a pixel.
  double points = design_size * factor_ * 96.0 / font_dpi_;
  return std::max(static_cast<int>(std::lround(points)), 1);
}

tcl::Obj UiScale::font(const tcl::Obj& design_font) const {
  int n = 0;
  Tcl_Obj** words = nullptr;
  int size = 0;
  if (!design_font.get() ||
      Tcl_ListObjGetElements(nullptr, design_font.get(), &n, &words) != TCL_OK || n < 2 ||
      Tcl_GetIntFromObj(nullptr, words[1], &size) != TCL_OK)
    return design_font;  // a named font, or one without a size
  tcl::Obj scaled(Tcl_NewListObj(n, words));
  Tcl_Obj* new_size = Tcl_NewIntObj(font_size(size));
  Tcl_ListObjReplace(nullptr, scaled.get(), 1, 1, 1, &new_size);
  return scaled;
}

}  // namespace sheafly
