#include "tk/tooltip.h"

#include <algorithm>

#include "tk/text_fit.h"

namespace sheafly {
namespace {

// Enough for any message meant for a person; a runaway one stops here.
constexpr int TIP_LINES = 20;

}  // namespace

Tooltip::Tooltip(tcl::Interp& tcl, std::string widget, const tcl::Obj& font,
                 const TooltipStyle& style, const UiScale& scale)
    : tcl_(tcl), widget_(std::move(widget)), font_(font), wrap_width_(style.wrap_width),
      gap_(scale.px(2)) {
  std::string name = widget_.substr(1);
  std::replace(name.begin(), name.end(), '.', '_');
  window_ = ".tip_" + name;
  // A borderless window of its own, so the hint may reach past the main window.
  tcl_.call({"toplevel", window_, "-background", style.frame});
  tcl_.call({"wm", "withdraw", window_});
  tcl_.call({"wm", "overrideredirect", window_, 1});
  tcl_.call({"label", window_ + ".text", "-font", font, "-foreground", style.text, "-background",
             style.background, "-justify", "left", "-anchor", "w", "-padx", scale.px(6), "-pady",
             scale.px(4)});
  tcl_.call({"pack", window_ + ".text", "-padx", scale.line(1), "-pady", scale.line(1)});

  std::string cmd = "::sheafly::tip::" + name;
  tcl_.call({"namespace", "eval", "::sheafly::tip", ""});
  command_ = tcl_.command(cmd, [this](const std::vector<Tcl_Obj*>& args) {
    pointer_in_ = !args.empty() && tcl::text_of(args[0]) == "enter";
    if (pointer_in_) {
      show();
    } else {
      hide();
    }
    return tcl::Obj();
  });
  tcl_.call({"bind", widget_, "<Enter>", tcl::list_of({cmd, "enter"})});
  tcl_.call({"bind", widget_, "<Leave>", tcl::list_of({cmd, "leave"})});
}

void Tooltip::set_text(const std::string& text) {
  text_ = text;
  if (!pointer_in_) return;
  if (text_.empty()) return hide();
  show();
}

void Tooltip::set_area(int y, int height) {
  area_y_ = y;
  area_height_ = height;
}

void Tooltip::show() {
  if (text_.empty()) return;
  auto measure = [this](const std::string& s) {
    return std::stoi(tcl_.eval({"font", "measure", font_, s}));
  };
  tcl_.call({window_ + ".text", "configure", "-text",
             fit_lines(text_, wrap_width_, TIP_LINES, measure).text});
  tcl_.call({"update", "idletasks"});
  auto number = [&](std::initializer_list<tcl::Obj> words) { return std::stoi(tcl_.eval(words)); };
  int x = number({"winfo", "rootx", widget_});
  int top = number({"winfo", "rooty", widget_}) + (area_height_ < 0 ? 0 : area_y_);
  int below = top + (area_height_ < 0 ? number({"winfo", "height", widget_}) : area_height_) + gap_;
  int height = number({"winfo", "reqheight", window_});
  // Never under the pointer (that would leave the widget): below it, or above
  // when the screen ends first.
  int y = below + height <= number({"winfo", "screenheight", widget_}) ? below : top - height - gap_;
  std::string at = "+";  // built piece by piece: GCC 12 warns of a false overlap otherwise
  at += std::to_string(x);
  at += "+";
  at += std::to_string(std::max(y, 0));
  tcl_.call({"wm", "geometry", window_, at});
  tcl_.call({"wm", "deiconify", window_});
  tcl_.call({"raise", window_});
  shown_ = true;
}

void Tooltip::hide() {
  if (!shown_) return;
  tcl_.call({"wm", "withdraw", window_});
  shown_ = false;
}

}  // namespace sheafly
