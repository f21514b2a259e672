// Keyboard focus made visible, as browsers do it: Tab and Shift+Tab walk the
// widgets that take the focus (Tk's own traversal, in stacking order), and
// the focused one shows its ring while the keyboard is in use. A mouse press
// hides the ring again, so that clicking never leaves one behind.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tk/tcl_interp.h"

namespace sheafly {

class FocusRing {
 public:
  /// Watches the keys and mouse presses of every widget in `toplevel`.
  FocusRing(tcl::Interp& tcl, std::string toplevel);
  FocusRing(const FocusRing&) = delete;
  FocusRing& operator=(const FocusRing&) = delete;

  /// `widget` draws its ring through `show(true)` and takes it away through
  /// `show(false)`. Whether it takes the focus is its own -takefocus.
  void add(const std::string& widget, std::function<void(bool)> show);

  /// Whether the rings are shown (the keyboard was used last).
  bool visible() const { return visible_; }
  /// Hides the ring until the keyboard moves the focus again.
  void hide();
  /// Shows the ring of the focused widget, as a Tab would.
  void show();
  /// Redraws the rings after the focus has moved.
  void refresh();

 private:
  tcl::Interp& tcl_;
  std::string toplevel_, command_;
  bool visible_ = false;
  std::vector<std::pair<std::string, std::function<void(bool)>>> widgets_;
  tcl::CommandHandle handle_;  // command_ itself; goes with the ring
};

}  // namespace sheafly
