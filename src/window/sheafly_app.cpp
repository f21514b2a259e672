#include "sheafly_app.h"

#include <tk.h>

#include <algorithm>

#include "dnd_support.h"
#include "drop_data.h"
#include "operations/operations.h"

namespace sheafly {

SheaflyApp::SheaflyApp(bool load_dnd) {
  _take_desktop_identity();
  scale = UiScale::from_screen(tcl, WIN_W, WIN_H);
  DND_AVAILABLE = load_dnd && load_tkdnd(tcl);
  tcl.call({"wm", "title", root, "Sheafly"});
  tcl.call({"wm", "geometry", root, std::to_string(px(WIN_W)) + "x" + std::to_string(px(WIN_H))});
  tcl.call({"wm", "minsize", root, px(WIN_W), px(WIN_H)});
  tcl.call({"wm", "resizable", root, 0, 0});
  tcl.call({root, "configure", "-background", C_BG});
  // Show the empty dark window before the widgets: opening the CJK and emoji
  // faces at every size they are used takes about as long as starting Tk.
  tcl.call({"update", "idletasks"});
  _register_commands();
  _build_ui();
}

SheaflyApp::~SheaflyApp() {
  if (job_stop) job_stop->request();  // nobody is left to see its outcome
  poster->close();
  poster->discard_queued();
  passwords.clear();  // each one overwritten as it goes
}

void SheaflyApp::run() {
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
  poster->close();
}

void SheaflyApp::_register_commands() {
  auto bind0 = [this](const char* name, void (SheaflyApp::*fn)()) {
    commands_.push_back(tcl.command(name, [this, fn](const std::vector<Tcl_Obj*>&) {
      (this->*fn)();
      return tcl::Obj();
    }));
  };
  bind0("::sheafly::browse", &SheaflyApp::_browse_files);
  bind0("::sheafly::open_output", &SheaflyApp::_open_output_folder);
  bind0("::sheafly::password_ok", &SheaflyApp::_password_ok);
  bind0("::sheafly::password_cancel", &SheaflyApp::_password_cancel);
  bind0("::sheafly::stop", &SheaflyApp::_stop_task);
  commands_.push_back(tcl.command("::sheafly::dnd_enter", [this](const std::vector<Tcl_Obj*>&) {
    _on_dnd_enter();
    return tcl::Obj("copy");
  }));
  bind0("::sheafly::dnd_leave", &SheaflyApp::_on_dnd_leave);
  commands_.push_back(tcl.command("::sheafly::on_drop", [this](const std::vector<Tcl_Obj*>& args) {
    _on_drop(args.empty() ? std::string() : tcl::text_of(args[0]));
    return tcl::Obj("copy");
  }));
}

// The line keeps its height whatever it shows, so nothing below it moves: a
// text longer than its lines (a library's message) ends in "…" there and is
// shown whole as a tooltip.
void SheaflyApp::_set_status(const std::string& text, const std::string& color) {
  status_text = text;
  status_follows_job = false;
  status_color = color;
  showing_line_name_ = false;
  _draw_status(text, color);
}

void SheaflyApp::_draw_status(const std::string& text, const std::string& color) {
  FittedText shown = fit_lines(text, _text_room(status_label), STATUS_LINES, _measure(FONT_SMALL));
  tcl.call({status_label, "configure", "-text", shown.text, "-foreground", color});
  if (status_tip) status_tip->set_text(shown.shortened ? text : "");
}

int SheaflyApp::_text_room(const std::string& label) {
  auto inset = [&](const char* option) { return std::stoi(tcl.eval({label, "cget", option})); };
  return px(WIN_W) - 2 * px(26) - 2 * (inset("-borderwidth") + inset("-padx"));
}

int SheaflyApp::_list_text_width() const {
  return px(WIN_W) - 2 * px(24) - 2 * scale.line(2) - 2 * px(10) - px(SCROLLBAR_W) - px(6);
}

Measure SheaflyApp::_measure(const tcl::Obj& font) {
  return [this, font](const std::string& text) {
    return std::stoi(tcl.eval({"font", "measure", font, text}));
  };
}

// --- file list ---------------------------------------------------------------

void SheaflyApp::_add_file(const std::string& path) {
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
}

void SheaflyApp::_report_skipped(std::size_t skipped) {
  if (skipped == 0) return;
  const std::string text = std::to_string(skipped) + " 件は見つからないか PDF ではないため無視しました";
  if (files.empty())
    _set_status(text, C_ORANGE);
  else
    _set_status(std::to_string(files.size()) + " ファイル準備完了 ・ " + text, C_ORANGE);
}

void SheaflyApp::_refresh_file_list() {
  _track_protection();
  // Tab reaches the drop area while it prompts, the list while it lists;
  // the keyboard focus follows from one to the other.
  const std::string focused = tcl.eval({"focus"});
  tcl.call({drop_frame, "configure", "-takefocus", files.empty() ? 1 : 0});
  if (files.empty()) {
    tcl.call({"pack", "forget", list_frame});
    tcl.call({"pack", empty_container, "-expand", 1});
    if (focused == listbox) tcl.call({"focus", drop_frame});
    _set_status("");
    return;
  }
  tcl.call({"pack", "forget", empty_container});
  tcl.call({"pack", list_frame, "-fill", "both", "-expand", 1});
  if (focused == drop_frame) tcl.call({"focus", listbox});
  tcl.call({listbox, "delete", 0, "end"});
  line_hints.clear();
  if (list_tip) list_tip->set_text("");
  std::uint64_t total = 0;
  Measure measure_line = _measure(tcl.call({listbox, "cget", "-font"}));
  for (const auto& path : files) {
    std::string size;
    try {
      std::uint64_t bytes = file_size_of(path);
      total += bytes;
      size = format_size(bytes);
    } catch (const std::exception&) {
      size = "—";  // moved or deleted since it was added
    }
    // The size always shows: a long name gives up its middle.
    const auto lock = locks.find(path);
    const bool locked = lock != locks.end() && lock->second == Lock::unlocked;
    const std::string prefix = locked ? "   🔒  " : "   📄  ", suffix = "   (" + size + ")";
    std::string name = shorten_middle(file_name(path), _list_text_width(), [&](const std::string& s) {
      return measure_line(prefix + s + suffix);
    });
    tcl.call({listbox, "insert", "end", prefix + name + suffix});
    line_hints.push_back(name == file_name(path) ? "" : _whole_name(path));
  }
  std::string n = std::to_string(files.size());
  tcl.call({file_count_label, "configure", "-text",
            n + " ファイル選択中  (" + format_size(total) + ")"});
  _update_list_scrollbar();
  _set_status(n + " ファイル準備完了", C_TEXT_DIM);
}

void SheaflyApp::_clear_files() {
  files.clear();
  progress->set(0);
  _set_status("");
  _refresh_file_list();
}

// --- modes -------------------------------------------------------------------

namespace {
const char* description_of(Mode mode) {
  switch (mode) {
    case MODE_MERGE: return "複数の PDF を 1 つにまとめます。2 つ以上のファイルを追加してください。";
    case MODE_SPLIT: return "1 つの PDF を 1 ページずつ分割します。";
    case MODE_COMPRESS: return "PDF を軽量化します。画像を再圧縮してサイズを削減します。";
  }
  return "";
}
}  // namespace

void SheaflyApp::_update_mode_ui() {
  // Broken after a sentence where it can be (Tk wraps only at spaces, which
  // cuts Japanese badly), and as many lines kept as the longest description
  // needs, so the selector below never moves.
  auto lines_of = [&](Mode mode) {
    return break_sentences(description_of(mode), _text_room(mode_desc), _measure(FONT_DESC));
  };
  size_t height = 1;
  for (Mode mode : MODES)
    height = std::max(height, lines_of(mode).size());
  tcl.call({mode_desc, "configure", "-text", join_lines(lines_of(current_mode)), "-height",
            static_cast<int>(height)});
  for (auto& [mode, btn] : mode_btns) {
    bool selected = mode == current_mode;
    btn->set_fill(selected ? C_ACCENT : TRANSPARENT);
    btn->set_hover(selected ? C_ACCENT_HI : C_SURFACE_ALT);
  }
}

void SheaflyApp::_set_mode(Mode mode) {
  // A click on the selected mode is no reason to lose the list.
  if (mode == current_mode) return;
  current_mode = mode;
  _update_mode_ui();
  _clear_files();
}

// --- drop target -------------------------------------------------------------

void SheaflyApp::_update_drop_ring() {
  const char* colour = dnd_hover_ ? C_BORDER_HI : (drop_focus_ || list_focus_) ? C_ACCENT : C_BORDER;
  // tkdnd gives the target the focus, so the focused ring colour must match too.
  tcl.call({drop_frame, "configure", "-highlightbackground", colour, "-highlightcolor", colour});
}

void SheaflyApp::_on_dnd_enter() {
  dnd_hover_ = true;
  if (focus_ring) focus_ring->hide();  // tkdnd has just focused the drop area
  _update_drop_ring();
}

void SheaflyApp::_on_dnd_leave() {
  dnd_hover_ = false;
  _update_drop_ring();
}

void SheaflyApp::_on_drop(const std::string& data) {
  dnd_hover_ = false;
  _update_drop_ring();
  DroppedFiles dropped = take_dropped(data);
  for (const auto& path : dropped.files) _add_file(path);
  _refresh_file_list();
  _report_skipped(dropped.skipped);
}

void SheaflyApp::_bind_drop_target() {
  tcl.call({"tkdnd::drop_target", "register", drop_frame, "DND_Files"});
  // One-line calls: tkdnd replaces %-codes anywhere in a binding script.
  tcl.call({"bind", drop_frame, "<<DropEnter>>", "::sheafly::dnd_enter"});
  tcl.call({"bind", drop_frame, "<<DropLeave>>", "::sheafly::dnd_leave"});
  tcl.call({"bind", drop_frame, "<<Drop>>", "::sheafly::on_drop %D"});
}

}  // namespace sheafly
