/*
 * Each widget is one canvas holding a photo image, with the button's text items above it. A
 * constructor scales the style once, builds the canvas and its items, and registers a Tcl command
 * in the kit's namespace that the canvas's bindings call back. Events and setters change fields
 * such as `hovered_`, `value_` or `w_` and `h_`; `redraw` then paints a fresh `Raster` from those
 * fields and hands it to `put_photo`. The items and the image must therefore exist before the
 * first `set_text` or `redraw`. The button redraws at once, while the bar's `set` leaves the
 * drawing to an idle call.
 */
#include "tk/widget_kit.h"

#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tk/raster.h"

namespace sheafly {
namespace {

const char* const KIT_NS = "::sheafly::kit";
// The kit's own default text font, and the font its icons are drawn in:
// fontconfig prefers a monochrome font for some emoji, so icons name this one.
const char* const KIT_FONT_FAMILY = "BIZ UDPGothic";
const char* const KIT_EMOJI_FAMILY = "Noto Color Emoji";

std::string command_name(const std::string& path) { return std::string(KIT_NS) + "::" + path; }

// `t` runs from 0 (all `from`) to 1 (all `to`), and each channel is mixed by itself. White halfway
// to black is 0.5 * 255 = 127.5, rounded to 128, which gives "#808080". The buffer holds exactly
// "#", six digits and the closing zero.
std::string blend(const std::string& from, const std::string& to, double t) {
  Rgb a = parse_hex_colour(from), b = parse_hex_colour(to);
  auto ch = [&](double x, double y) { return static_cast<int>(std::lround((x + (y - x) * t) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b));
  return buf;
}

// Reads a <Configure> event's new width and height; true when the size changed.
bool take_new_size(Tcl_Obj* width, Tcl_Obj* height, int& w, int& h) {
  // Conversion errors are ignored, so a word that is no integer counts as 0. Tk also sends
  // <Configure> when a widget only moves; the comparison spares those events a redraw.
  int new_w = 0, new_h = 0;
  Tcl_GetIntFromObj(nullptr, width, &new_w);
  Tcl_GetIntFromObj(nullptr, height, &new_h);
  if (new_w == w && new_h == h) return false;
  w = new_w;
  h = new_h;
  return true;
}

// Looks at the form only. A colour name or `TRANSPARENT` fails here, and the button then does not
// try to blend it.
bool is_hex(const std::string& colour) { return colour.size() == 7 && colour[0] == '#'; }

// The emoji font at the pixel size of `font`, so that icons keep their colours
// and match the text. A Tk size is in pixels when negative, else in points.
tcl::Obj emoji_font_like(tcl::Interp& tcl, const tcl::Obj& font) {
  // The size is the second word of {family size ...}. A named font is a single word and has none,
  // so Tk is asked for its actual size instead.
  double size = 0;
  Tcl_Obj* given = nullptr;
  if (Tcl_ListObjIndex(nullptr, font.get(), 1, &given) != TCL_OK || !given ||
      Tcl_GetDoubleFromObj(nullptr, given, &size) != TCL_OK)
    size = std::stod(tcl.eval({"font", "actual", font, "-size"}));
  // `tk scaling` is the number of pixels per point: a size of 10 at 1.3333 gives 13 pixels, and
  // -13 is 13 pixels already. The result is negated again below, so that Tk reads it as pixels.
  double pixels = size < 0 ? -size : size * std::stod(tcl.eval({"tk", "scaling"}));
  // Size 0 leaves the choice to Tk and gives no pixel count, so 13 is used, as in the kit's
  // default font.
  if (pixels == 0) pixels = 13;
  return tcl::list_of({KIT_EMOJI_FAMILY, std::to_string(-std::lround(pixels))});
}

void make_canvas(tcl::Interp& tcl, const std::string& path, const std::string& bg, int w, int h) {
  // Evaluating an empty script creates the namespace if needed and changes nothing when it exists,
  // so each widget can do it before registering its command there.
  tcl.call({"namespace", "eval", KIT_NS, ""});
  tcl.call({"canvas", path, "-width", w, "-height", h, "-background", bg, "-highlightthickness", 0,
            "-borderwidth", 0, "-relief", "flat"});
}

// Every binding calls `cmd` with the event's name in lower case, so <Key-KP_Enter> arrives as
// "key-kp_enter". `RoundedButton::on_event` compares against these spellings: an event added here
// needs its branch there.
void bind_events(tcl::Interp& tcl, const std::string& path, const std::string& cmd) {
  for (const char* ev : {"Enter", "Leave", "Button-1", "Key-space", "Key-Return", "Key-KP_Enter"}) {
    std::string name = ev;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    tcl.call({"bind", path, std::string("<") + ev + ">", tcl::list_of({cmd, name})});
  }
  // The command name is ours; %w and %h are Tk's numbers.
  tcl.call({"bind", path, "<Configure>", tcl::list_of({cmd, "configure"}).str() + " %w %h"});
}

}  // namespace

void put_photo(tcl::Interp& tcl, const std::string& image, const Raster& raster) {
  Tk_PhotoHandle photo = Tk_FindPhoto(tcl.raw(), image.c_str());
  if (!photo) throw tcl::TclError("no photo image " + image);
  std::vector<std::uint8_t> pixels = raster.rgba();
  // Both fail (TCL_ERROR, the reason in the result) when memory for the
  // image runs out.
  auto check = [&](int code) {
    if (code != TCL_OK) throw tcl::TclError(tcl::text_of(Tcl_GetObjResult(tcl.raw())));
  };
  // Resizing alone would keep old pixels; blanking first leaves none of the previous picture, even
  // when the new raster is empty and the function returns before putting a block.
  Tk_PhotoBlank(photo);
  check(Tk_PhotoSetSize(tcl.raw(), photo, raster.width(), raster.height()));
  if (raster.width() == 0 || raster.height() == 0) return;
  // Describes `pixels` as tightly packed rows of four bytes in the order red, green, blue, alpha:
  // a raster 140 wide has a pitch of 560 bytes. Tk copies the block, so the vector need only live
  // until the call returns.
  Tk_PhotoImageBlock block{};
  block.pixelPtr = pixels.data();
  block.width = raster.width();
  block.height = raster.height();
  block.pitch = raster.width() * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  // COMPOSITE_SET replaces the alpha too, where overlaying would mix the new pixels with what is
  // there.
  check(Tk_PhotoPutBlock(tcl.raw(), photo, &block, 0, 0, block.width, block.height, TK_PHOTO_COMPOSITE_SET));
}

// ---------------------------------------------------------------------------

RoundedButton::RoundedButton(tcl::Interp& tcl, std::string path, const std::string& parent_bg,
                             ButtonStyle style, const UiScale& scale)
    : tcl_(tcl), path_(std::move(path)), parent_bg_(parent_bg), style_(std::move(style)) {
  // The default has to be filled in before scaling, since `scale.font` returns an unset font
  // unchanged. At a factor of 1.5, "-13" becomes 19.5 pixels, rounded to "-20".
  if (!style_.font.get()) style_.font = tcl::list_of({KIT_FONT_FAMILY, "-13"});
  style_.font = scale.font(style_.font);
  style_.width = scale.px(style_.width);
  style_.height = scale.px(style_.height);
  style_.corner_radius = scale.px(style_.corner_radius);
  // `line` keeps a width above 0 at one pixel or more and leaves 0 as 0, so a button designed
  // without a border gets none.
  style_.border_width = scale.line(style_.border_width);
  style_.focus_width = scale.line(style_.focus_width);
  style_.focus_gap = scale.line(style_.focus_gap);
  // From here on sizes are screen pixels. These are the requested ones, until a <Configure> event
  // brings those the packer really gave.
  w_ = style_.width;
  h_ = style_.height;
  make_canvas(tcl_, path_, parent_bg_, w_, h_);
  tcl_.call({path_, "configure", "-takefocus", 1});
  image_ = tcl_.eval({"image", "create", "photo"});
  // Canvas items stack in the order they are made, so the picture comes first and the texts lie
  // over it.
  tcl_.call({path_, "create", "image", 0, 0, "-anchor", "nw", "-image", image_, "-tags", "shape"});
  // Derived from the font already scaled, so it must not be scaled again.
  icon_font_ = emoji_font_like(tcl_, style_.font);
  tcl_.call({path_, "create", "text", 0, 0, "-anchor", "w", "-tags", "icon", "-font", icon_font_});
  tcl_.call({path_, "create", "text", 0, 0, "-anchor", "w", "-tags", "label", "-font", style_.font});
  std::string cmd = command_name(path_);
  // The callback keeps `this`, which is why the button cannot be copied. `command_` is the last
  // member and so is destroyed first, before the fields the callback uses.
  command_ = tcl_.command(cmd, [this](const std::vector<Tcl_Obj*>& args) {
    on_event(args);
    return tcl::Obj();
  });
  bind_events(tcl_, path_, cmd);
  tcl_.call({path_, "configure", "-cursor", "hand2"});
  // Passes the style's own strings back in; assigning them to themselves is harmless, and this
  // fills the text items made above.
  set_text(style_.text, style_.icon);
  redraw();
}

// The first word names the event; only "configure" brings two more, the new width and height. The
// mouse button acts when pressed, not when released.
void RoundedButton::on_event(const std::vector<Tcl_Obj*>& args) {
  std::string what = args.empty() ? "" : tcl::text_of(args[0]);
  if (what == "enter") {
    hovered_ = true;
    redraw();
  } else if (what == "leave") {
    hovered_ = false;
    redraw();
  } else if (what == "button-1" || what == "key-space" || what == "key-return" ||
             what == "key-kp_enter") {
    invoke();
  } else if (what == "configure" && args.size() == 3) {
    if (take_new_size(args[1], args[2], w_, h_)) redraw();
  }
}

std::string RoundedButton::text() const {
  return style_.icon.empty() ? style_.text : style_.icon + "  " + style_.text;
}

// New text changes the widths, so both items are placed again. The picture and the text colours do
// not depend on the text and are left alone.
void RoundedButton::set_text(const std::string& text, const std::string& icon) {
  style_.text = text;
  style_.icon = icon;
  tcl_.call({path_, "itemconfigure", "icon", "-text", icon});
  tcl_.call({path_, "itemconfigure", "label", "-text", text});
  place_text();
}

void RoundedButton::place_text() {
  // Icon, two spaces' width, label: centred together.
  double icon_w = 0, gap = 0;
  if (!style_.icon.empty()) {
    icon_w = std::stod(tcl_.eval({"font", "measure", icon_font_, style_.icon}));
    gap = std::stod(tcl_.eval({"font", "measure", style_.font, "  "}));
  }
  double label_w = std::stod(tcl_.eval({"font", "measure", style_.font, style_.text}));
  // Both items are anchored "w", so x is a left edge and y the middle. On a button 140 wide, an
  // icon of 16, a gap of 6 and a label of 58 make 80: the icon starts at 30 and the label at 52.
  // Text wider than the button gives a negative x and overhangs both sides equally.
  double x = (w_ - (icon_w + gap + label_w)) / 2.0;
  double y = h_ / 2.0;
  tcl_.call({path_, "coords", "icon", std::round(x), y});
  tcl_.call({path_, "coords", "label", std::round(x + icon_w + gap), y});
}

void RoundedButton::set_fill(const std::string& colour) {
  style_.fill = colour;
  redraw();
}

void RoundedButton::set_hover(const std::string& colour) {
  style_.hover = colour;
  redraw();
}

void RoundedButton::set_enabled(bool on) {
  enabled_ = on;
  // A disabled button is passed over by Tab.
  tcl_.call({path_, "configure", "-cursor", on ? "hand2" : "", "-takefocus", on ? 1 : 0});
  redraw();
}

// `hovered_` is kept up to date while the button is disabled, so one enabled under the pointer
// takes its hover colour at once.
std::string RoundedButton::drawn_fill() const {
  return enabled_ && hovered_ ? style_.hover : style_.fill;
}

void RoundedButton::invoke() {
  // Calling an empty std::function throws, hence the second test.
  if (enabled_ && style_.command) style_.command();
}

void RoundedButton::show_focus_ring(bool on) {
  if (on == focus_shown_) return;
  focus_shown_ = on;
  redraw();
}

void RoundedButton::redraw() {
  Raster r(w_, h_);
  std::string fill = drawn_fill();
  // With the focus ring, the button proper sits inside it and a gap.
  double inset = 0, radius = style_.corner_radius;
  if (focus_shown_) {
    r.stroke_rounded(0, 0, w_, h_, radius, style_.focus_width,
                     parse_hex_colour(style_.focus_color));
    // With the default widths at factor 1 the inset is 2 + 2 = 4 and the radius shrinks from 6 to
    // 2, which keeps the inner corners concentric with the ring's. The radius does not fall below
    // 1.
    inset = style_.focus_width + style_.focus_gap;
    radius = std::max(radius - inset, 1.0);
  }
  if (fill != TRANSPARENT)
    r.fill_rounded(inset, inset, w_ - inset, h_ - inset, radius, parse_hex_colour(fill));
  // The ring takes the border's place while it is shown.
  if (style_.border_width > 0 && !focus_shown_)
    r.stroke_rounded(inset, inset, w_ - inset, h_ - inset, radius, style_.border_width,
                     parse_hex_colour(style_.border_color));
  put_photo(tcl_, image_, r);

  std::string text_colour = style_.text_color;
  if (!enabled_) {
    // Dimmed: the text sinks halfway into whatever lies beneath it.
    std::string under = fill != TRANSPARENT ? fill : parent_bg_;
    // Only two "#rrggbb" colours can be mixed; with a colour of another form the style's fixed
    // disabled colour is used.
    text_colour = is_hex(under) && is_hex(text_colour) ? blend(text_colour, under, 0.5)
                                                       : style_.text_color_disabled;
  }
  tcl_.call({path_, "itemconfigure", "icon", "-fill", text_colour});
  tcl_.call({path_, "itemconfigure", "label", "-fill", text_colour});
  // A redraw may follow a resize, so the text is centred anew in the current `w_` and `h_`.
  place_text();
}

// ---------------------------------------------------------------------------

RoundedProgressBar::RoundedProgressBar(tcl::Interp& tcl, std::string path,
                                       const std::string& parent_bg, ProgressStyle style,
                                       const UiScale& scale)
    : tcl_(tcl), path_(std::move(path)), style_(std::move(style)) {
  style_.width = scale.px(style_.width);
  style_.height = scale.px(style_.height);
  style_.corner_radius = scale.px(style_.corner_radius);
  w_ = style_.width;
  h_ = style_.height;
  make_canvas(tcl_, path_, parent_bg, w_, h_);
  image_ = tcl_.eval({"image", "create", "photo"});
  tcl_.call({path_, "create", "image", 0, 0, "-anchor", "nw", "-image", image_});
  std::string cmd = command_name(path_);
  command_ = tcl_.command(cmd, [this](const std::vector<Tcl_Obj*>& args) {
    // <Configure> is the only event bound to this command, so the word count is enough to
    // recognise it.
    if (args.size() == 3 && take_new_size(args[1], args[2], w_, h_)) redraw();
    return tcl::Obj();
  });
  tcl_.call({"bind", path_, "<Configure>", tcl::list_of({cmd, "configure"}).str() + " %w %h"});
  redraw();
}

RoundedProgressBar::~RoundedProgressBar() {
  // The idle call holds a bare pointer to this bar and would otherwise run after the bar is gone.
  if (redraw_pending_) Tcl_CancelIdleCall(redraw_now, this);
}

void RoundedProgressBar::set(double fraction) {
  value_ = std::clamp(fraction, 0.0, 1.0);
  redraw_when_idle();
}

// At most one idle call is outstanding. Further calls to `set` before it runs only overwrite
// `value_`, which is read when drawing.
void RoundedProgressBar::redraw_when_idle() {
  if (redraw_pending_) return;
  redraw_pending_ = true;
  Tcl_DoWhenIdle(redraw_now, this);
}

void RoundedProgressBar::redraw_now(ClientData bar) {
  auto* self = static_cast<RoundedProgressBar*>(bar);
  // Cleared before drawing, so that a drawing that fails does not keep later values from being
  // scheduled.
  self->redraw_pending_ = false;
  tcl::run_callback("drawing the progress bar", [self] { self->redraw(); });
}

void RoundedProgressBar::set_bar_color(const std::string& colour) {
  style_.bar = colour;
  redraw();
}

void RoundedProgressBar::redraw() {
  Raster r(w_, h_);
  double radius = style_.corner_radius;
  r.fill_rounded(0, 0, w_, h_, radius, parse_hex_colour(style_.trough));
  // A value of 0.25 on a bar 200 wide fills 50 pixels, painted over the full trough; at 0 the
  // trough stays bare.
  double bar_w = value_ * w_;
  if (bar_w > 0) r.fill_rounded(0, 0, bar_w, h_, radius, parse_hex_colour(style_.bar));
  put_photo(tcl_, image_, r);
}

}  // namespace sheafly
