#include "tk/ui_scale.h"

#include <X11/Xatom.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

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

// The part of the screen that windows may use, as the window manager
// publishes it for the current desktop (_NET_WORKAREA: the screen less panels
// and docks); else the whole screen.
std::pair<int, int> work_area(tcl::Interp& tcl) {
  int width = std::stoi(tcl.eval({"winfo", "screenwidth", "."}));
  int height = std::stoi(tcl.eval({"winfo", "screenheight", "."}));
  Tk_Window main = Tk_MainWindow(tcl.raw());
  if (!main) return {width, height};
  Display* display = Tk_Display(main);
  Window root = RootWindow(display, Tk_ScreenNumber(main));
  // One property read: the property's values, or nothing.
  auto cardinals = [&](const char* name) {
    std::vector<long> values;
    Atom atom = XInternAtom(display, name, True);
    if (atom == None) return values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) == Success &&
        data && type == XA_CARDINAL && format == 32) {
      const long* longs = reinterpret_cast<const long*>(data);  // Xlib's format 32
      values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  };
  std::vector<long> area = cardinals("_NET_WORKAREA");
  std::vector<long> desktop = cardinals("_NET_CURRENT_DESKTOP");
  std::size_t at = desktop.empty() ? 0 : static_cast<std::size_t>(desktop[0]) * 4;
  if (at + 4 > area.size()) at = 0;
  if (area.size() < at + 4 || area[at + 2] <= 0 || area[at + 3] <= 0) return {width, height};
  return {static_cast<int>(std::min<long>(area[at + 2], width)),
          static_cast<int>(std::min<long>(area[at + 3], height))};
}

}  // namespace

double UiScale::fitting_factor(double dpi_factor, int design_width, int design_height,
                               int area_width, int area_height) {
  double factor = dpi_factor;
  if (design_width > 0 && design_height > 0) {
    const double room_w = area_width - 2 * FRAME * dpi_factor;
    const double room_h = area_height - (TITLE_BAR + FRAME) * dpi_factor;
    factor = std::min({factor, room_w / design_width, room_h / design_height});
  }
  // Down to eighths, as the DPI's factor is rounded.
  return std::max(std::floor(factor * 8.0 + 1e-9) / 8.0, 1.0);
}

UiScale UiScale::from_screen(tcl::Interp& tcl, int design_width, int design_height) {
  const double tk_dpi = std::stod(tcl.eval({"tk", "scaling"})) * 72.0;
  const double desktop_dpi = xft_dpi(tcl);
  // Eighths: a screen's millimetres are rounded (Xvfb's "-dpi 96" comes out
  // as 96.08), and desktops scale in steps such as 125 % or 150 %.
  double dpi_factor = std::round(std::max(tk_dpi, desktop_dpi) / 96.0 * 8.0) / 8.0;
  dpi_factor = std::max(dpi_factor, 1.0);
  const auto [area_width, area_height] = work_area(tcl);
  double factor = fitting_factor(dpi_factor, design_width, design_height, area_width, area_height);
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
