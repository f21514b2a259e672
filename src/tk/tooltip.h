// A hint shown under a widget while the pointer rests on it: the whole of a
// text that the widget can show only shortened, or what a click does. A
// widget of several parts (a list's lines) gives each part a hint of its own.
#pragma once

#include <string>

#include "tk/tcl_interp.h"
#include "tk/ui_scale.h"

namespace sheafly {

/// The hint's look: a 1-pixel frame around a label.
struct TooltipStyle {
  std::string frame, background, text;
  int wrap_width = 548;  ///< lines are broken where they would pass this many pixels
};

class Tooltip {
 public:
  /// Follows the pointer over `widget`; the hint is written in `font`. Its
  /// frame and padding are drawn at `scale` (the wrap width is taken as given).
  Tooltip(tcl::Interp& tcl, std::string widget, const tcl::Obj& font,
          const TooltipStyle& style, const UiScale& scale = UiScale());
  Tooltip(const Tooltip&) = delete;
  Tooltip& operator=(const Tooltip&) = delete;

  /// The text to show; the empty text shows nothing. Shown at once while the
  /// pointer is on the widget.
  void set_text(const std::string& text);
  /// The hint belongs to the rows `y` to `y + height` of the widget (its own
  /// coordinates) and shows below them, or above where the screen ends; a
  /// negative height means the whole widget.
  void set_area(int y, int height);
  const std::string& text() const { return text_; }
  /// The hint's own top-level window.
  const std::string& window() const { return window_; }
  bool shown() const { return shown_; }

 private:
  void show();
  void hide();

  tcl::Interp& tcl_;
  std::string widget_, window_, text_;
  tcl::Obj font_;
  int wrap_width_, gap_;
  int area_y_ = 0, area_height_ = -1;
  bool shown_ = false, pointer_in_ = false;
  tcl::CommandHandle command_;  // the pointer's comings and goings; goes with the hint
};

}  // namespace sheafly
