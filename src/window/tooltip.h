// A hint shown under a widget while the pointer rests on it: the whole of a
// text that the widget can show only shortened.
#pragma once

#include <string>

#include "tcl_interp.h"

namespace sheafly {

class Tooltip {
 public:
  /// Follows the pointer over `widget`; the hint is written in `font`.
  Tooltip(tcl::Interp& tcl, std::string widget, const tcl::Obj& font);
  Tooltip(const Tooltip&) = delete;
  Tooltip& operator=(const Tooltip&) = delete;

  /// The text to show; the empty text shows nothing.
  void set_text(const std::string& text);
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
  bool shown_ = false;
};

}  // namespace sheafly
