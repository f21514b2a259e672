// Rounded widgets drawn on Tk canvases: a push button and a thin progress bar.
// Shapes are anti-aliased RGBA photo images; text is a canvas text item on top.
// Whatever a caller leaves unset takes the kit's "dark" appearance, "blue" theme.
#pragma once

#include <functional>
#include <string>

#include "tk/tcl_interp.h"
#include "tk/ui_scale.h"

namespace sheafly {

/// Fill value meaning "no fill": the parent's background shows through.
inline constexpr const char* TRANSPARENT = "transparent";

struct ButtonStyle {
  int width = 140;  ///< requested width; packing may stretch it
  int height = 28;
  int corner_radius = 6;
  std::string fill = "#1f6aa5";
  std::string hover = "#144870";
  int border_width = 0;
  std::string border_color = "#565b5e";
  std::string text_color = "#dce4ee";
  std::string text_color_disabled = "#737373";
  /// The keyboard focus ring: drawn at the edge, with a gap of the parent's
  /// colour before the fill, so that it shows on a fill of its own colour.
  std::string focus_color = "#1f6aa5";
  int focus_width = 2;
  int focus_gap = 2;
  tcl::Obj font;        ///< a Tk font description; the kit's default when unset
  std::string icon;     ///< drawn before the text in the colour emoji font
  std::string text;
  std::function<void()> command;
};

class RoundedButton {
 public:
  /// Creates the canvas `path`; `parent_bg` is the colour around the corners.
  /// The style's sizes and font are the design's, drawn at `scale`. Space and
  /// Enter press the button while it has the keyboard focus.
  RoundedButton(tcl::Interp& tcl, std::string path, const std::string& parent_bg, ButtonStyle style,
                const UiScale& scale = UiScale());
  RoundedButton(const RoundedButton&) = delete;
  RoundedButton& operator=(const RoundedButton&) = delete;

  const std::string& path() const { return path_; }

  /// The whole text as shown: icon, two spaces, text (or the text alone).
  std::string text() const;
  void set_text(const std::string& text, const std::string& icon = "");
  const std::string& fill() const { return style_.fill; }
  void set_fill(const std::string& colour);
  const std::string& hover() const { return style_.hover; }
  void set_hover(const std::string& colour);
  bool enabled() const { return enabled_; }
  void set_enabled(bool on);
  bool hovered() const { return hovered_; }
  /// The fill currently drawn (hover colour while the pointer is over it).
  std::string drawn_fill() const;

  /// Runs the command as a click would (nothing when disabled).
  void invoke();

  /// Shows or hides the focus ring (see FocusRing).
  void show_focus_ring(bool on);
  bool focus_ring_shown() const { return focus_shown_; }

 private:
  void on_event(const std::vector<Tcl_Obj*>& args);
  void redraw();
  void place_text();

  tcl::Interp& tcl_;
  std::string path_, image_, parent_bg_;
  ButtonStyle style_;
  tcl::Obj icon_font_;
  bool enabled_ = true, hovered_ = false, focus_shown_ = false;
  int w_, h_;
  tcl::CommandHandle command_;  // its events; goes with the button
};

struct ProgressStyle {
  int width = 200;
  int height = 8;
  int corner_radius = 4;
  std::string trough = "#4a4d50";
  std::string bar = "#1f6aa5";
};

class RoundedProgressBar {
 public:
  RoundedProgressBar(tcl::Interp& tcl, std::string path, const std::string& parent_bg,
                     ProgressStyle style, const UiScale& scale = UiScale());
  RoundedProgressBar(const RoundedProgressBar&) = delete;
  RoundedProgressBar& operator=(const RoundedProgressBar&) = delete;
  ~RoundedProgressBar();

  const std::string& path() const { return path_; }
  double get() const { return value_; }
  /// Clamped to 0..1. Drawn when the event loop is next idle: a job may
  /// report thousands of values a second, and only the last one is seen.
  void set(double fraction);
  const std::string& bar_color() const { return style_.bar; }
  void set_bar_color(const std::string& colour);

 private:
  void redraw();
  void redraw_when_idle();
  static void redraw_now(ClientData bar);

  tcl::Interp& tcl_;
  std::string path_, image_;
  ProgressStyle style_;
  double value_ = 0;
  bool redraw_pending_ = false;
  int w_, h_;
  tcl::CommandHandle command_;  // its resizes; goes with the bar
};

class Raster;
/// Puts a raster into the photo image `image` (resizing it); throws TclError
/// when there is no such image or Tk cannot hold the pixels.
void put_photo(tcl::Interp& tcl, const std::string& image, const Raster& raster);

}  // namespace sheafly
