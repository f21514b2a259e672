// The window by keyboard, and the list as something to edit: a focus ring
// walked by Tab, keys on the buttons, the drop area and the list, a context
// menu on the list, and dragging a line to another place.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "operations/operations.h"
#include "sheafly_app.h"

namespace sheafly {
namespace {

int to_int(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

void SheaflyApp::_setup_keyboard() {
  focus_ring = std::make_unique<FocusRing>(tcl, root);
  for (auto& [mode, btn] : mode_btns)
    focus_ring->add(btn->path(), [b = btn.get()](bool on) { b->show_focus_ring(on); });
  focus_ring->add(drop_frame, [this](bool on) {
    drop_focus_ = on;
    _update_drop_ring();
  });
  focus_ring->add(listbox, [this](bool on) {
    list_focus_ = on;
    _update_drop_ring();
  });
  for (RoundedButton* b : {clear_btn.get(), run_btn.get()})
    focus_ring->add(b->path(), [b](bool on) { b->show_focus_ring(on); });
  focus_ring->add(".footer.folder", [this](bool on) {
    const char* colour = on ? C_ACCENT : C_BG;
    tcl.call({".footer.folder", "configure", "-highlightbackground", colour, "-highlightcolor", colour});
  });
  // Labels, the header frames and the scroll bar never take the focus.
  tcl.call({list_scrollbar, "configure", "-takefocus", 0});
  tcl.call({drop_frame, "configure", "-takefocus", 1});

  // The drop area is a button while it prompts; Ctrl+O works from anywhere.
  for (const char* key : {"<Key-Return>", "<Key-KP_Enter>", "<Key-space>"})
    tcl.call({"bind", drop_frame, key, "::sheafly::browse"});
  for (const char* key : {"<Control-Key-o>", "<Control-Key-O>"})
    tcl.call({"bind", root, key, "::sheafly::browse"});
  // Escape stops a running job, from anywhere in the window.
  tcl.call({"bind", root, "<Key-Escape>", "::sheafly::stop"});

  commands_.push_back(tcl.command("::sheafly::list_key", [this](const std::vector<Tcl_Obj*>& args) {
    std::string what = args.empty() ? "" : tcl::text_of(args[0]);
    std::optional<std::size_t> line = _selected_line();
    if (!line) return tcl::Obj();
    focus_ring->show();
    if (what == "remove") _remove_file(*line);
    if (what == "up" && *line > 0) _move_file(*line, *line - 1);
    if (what == "down") _move_file(*line, *line + 1);
    return tcl::Obj();
  }));
  for (const char* key : {"<Key-Delete>", "<Key-BackSpace>"})
    tcl.call({"bind", listbox, key, "::sheafly::list_key remove"});
  // "break": the list's own Up and Down would move the selection as well.
  tcl.call({"bind", listbox, "<Alt-Key-Up>", "::sheafly::list_key up; break"});
  tcl.call({"bind", listbox, "<Alt-Key-Down>", "::sheafly::list_key down; break"});
  // Up and Down need a selection to start from.
  commands_.push_back(tcl.command("::sheafly::list_focus", [this](const std::vector<Tcl_Obj*>&) {
    if (!files.empty() && !_selected_line()) _select_line(0);
    focus_ring->refresh();
    _show_selected_name();
    return tcl::Obj();
  }));
  tcl.call({"bind", listbox, "<FocusIn>", "::sheafly::list_focus"});

  // A shortened name shown whole: in a tooltip under the pointer, and on the
  // status line while the keyboard selects its line.
  list_tip = std::make_unique<Tooltip>(tcl, listbox, FONT_SMALL,
                                       TooltipStyle{C_BORDER, C_SURFACE, C_TEXT, px(WIN_W - 2 * 26)},
                                       scale);
  commands_.push_back(tcl.command("::sheafly::list_hover", [this](const std::vector<Tcl_Obj*>& args) {
    if (!args.empty()) _list_hover(to_int(tcl::text_of(args[0])));
    return tcl::Obj();
  }));
  tcl.call({"bind", listbox, "<Motion>", "::sheafly::list_hover %y"});
  commands_.push_back(tcl.command("::sheafly::list_selected", [this](const std::vector<Tcl_Obj*>&) {
    _show_selected_name();
    return tcl::Obj();
  }));
  tcl.call({"bind", listbox, "<<ListboxSelect>>", "::sheafly::list_selected"});
  // Walking the list by keys is keyboard use, as Tab is: the ring shows.
  commands_.push_back(tcl.command("::sheafly::list_keys", [this](const std::vector<Tcl_Obj*>&) {
    if (!focus_ring->visible()) focus_ring->show();
    return tcl::Obj();
  }));
  tcl.call({"bind", listbox, "<KeyPress>", "::sheafly::list_keys"});
  // After the focus ring's own handler, not instead of it.
  tcl.call({"bind", listbox, "<FocusOut>", "+::sheafly::list_selected"});

  MenuStyle menu_style{C_SURFACE_ALT, C_TEXT, C_ACCENT, C_TEXT, C_TEXT_MUTED,
                       tcl::list_of({FONT_FAMILY, "10"})};
  list_menu = std::make_unique<PopupMenu>(tcl, ".list_menu", menu_style, scale);
  commands_.push_back(tcl.command("::sheafly::list_menu", [this](const std::vector<Tcl_Obj*>& args) {
    if (args.size() == 3)
      _show_list_menu(to_int(tcl::text_of(args[0])), to_int(tcl::text_of(args[1])),
                      to_int(tcl::text_of(args[2])));
    return tcl::Obj();
  }));
  tcl.call({"bind", listbox, "<ButtonPress-3>", "::sheafly::list_menu %X %Y %y"});

  drop_marker = list_frame + ".marker";
  tcl.call({"frame", drop_marker, "-background", C_ACCENT, "-height", scale.line(2),
            "-borderwidth", 0, "-highlightthickness", 0});
  commands_.push_back(tcl.command("::sheafly::list_drag", [this](const std::vector<Tcl_Obj*>& args) {
    if (args.size() == 2) _list_drag(tcl::text_of(args[0]), to_int(tcl::text_of(args[1])));
    return tcl::Obj();
  }));
  tcl.call({"bind", listbox, "<ButtonPress-1>", "::sheafly::list_drag press %y"});
  // "break": in the list's own binding the selection would follow the pointer.
  tcl.call({"bind", listbox, "<B1-Motion>", "::sheafly::list_drag motion %y; break"});
  tcl.call({"bind", listbox, "<ButtonRelease-1>", "::sheafly::list_drag release %y"});
}

std::optional<std::size_t> SheaflyApp::_selected_line() {
  std::vector<std::string> chosen =
      tcl::list_items(tcl.raw(), tcl.call({listbox, "curselection"}).get());
  if (chosen.empty()) return std::nullopt;
  auto line = static_cast<std::size_t>(to_int(chosen.front()));
  return line < files.size() ? std::optional(line) : std::nullopt;
}

void SheaflyApp::_select_line(std::size_t index) {
  tcl.call({listbox, "selection", "clear", 0, "end"});
  tcl.call({listbox, "selection", "set", static_cast<int>(index)});
  tcl.call({listbox, "activate", static_cast<int>(index)});
  tcl.call({listbox, "see", static_cast<int>(index)});
  _show_selected_name();
}

std::string SheaflyApp::_whole_name(const std::string& path) const {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return file_name(path) + "\n" + (folder.empty() ? "." : folder);
}

void SheaflyApp::_list_hover(int y) {
  std::optional<std::size_t> line = _line_at(y);
  if (!line || *line >= line_hints.size() || line_hints[*line].empty()) {
    list_tip->set_text("");
    return;
  }
  std::vector<std::string> box =
      tcl::list_items(tcl.raw(), tcl.call({listbox, "bbox", static_cast<int>(*line)}).get());
  if (box.size() == 4) list_tip->set_area(to_int(box[1]), to_int(box[3]));
  list_tip->set_text(line_hints[*line]);
}

void SheaflyApp::_show_selected_name() {
  std::optional<std::size_t> line = _selected_line();
  const bool by_keys = focus_ring && focus_ring->visible() && tcl.eval({"focus"}) == listbox;
  if (by_keys && line && *line < line_hints.size() && !line_hints[*line].empty()) {
    showing_line_name_ = true;
    _draw_status(line_hints[*line], C_TEXT_DIM);
  } else if (showing_line_name_) {
    showing_line_name_ = false;
    _draw_status(status_text, status_color);
  }
}

void SheaflyApp::_remove_file(std::size_t index) {
  if (processing || index >= files.size()) return;
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
  _refresh_file_list();
  if (!files.empty()) _select_line(std::min(index, files.size() - 1));
}

void SheaflyApp::_move_file(std::size_t from, std::size_t to) {
  if (processing || from >= files.size() || to >= files.size() || from == to) return;
  std::string path = files[from];
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(from));
  files.insert(files.begin() + static_cast<std::ptrdiff_t>(to), path);
  _refresh_file_list();
  _select_line(to);
}

std::optional<std::size_t> SheaflyApp::_line_at(int y) {
  if (files.empty()) return std::nullopt;
  int line = to_int(tcl.eval({listbox, "nearest", y}));
  std::vector<std::string> box =
      tcl::list_items(tcl.raw(), tcl.call({listbox, "bbox", line}).get());
  if (box.size() != 4) return std::nullopt;
  int top = to_int(box[1]), height = to_int(box[3]);
  if (y < top || y >= top + height + 2) return std::nullopt;  // the empty part below
  return static_cast<std::size_t>(line);
}

void SheaflyApp::_show_list_menu(int x_root, int y_root, int y) {
  _fill_list_menu(y);
  list_menu->post(x_root, y_root);
}

void SheaflyApp::_fill_list_menu(int y) {
  const bool idle = !processing;
  list_menu->clear();
  if (std::optional<std::size_t> line = _line_at(y)) {
    const std::size_t i = *line;
    _select_line(i);
    list_menu->add("↑ 上へ移動", [this, i] { _move_file(i, i - 1); }, idle && i > 0);
    list_menu->add("↓ 下へ移動", [this, i] { _move_file(i, i + 1); }, idle && i + 1 < files.size());
    list_menu->add("✕ リストから外す", [this, i] { _remove_file(i); }, idle);
    list_menu->add_separator();
  }
  list_menu->add("＋ ファイルを追加…", [this] { _browse_files(); }, idle);
}

// A press on a line may start a drag; once the pointer has moved a little,
// the accent line shows the gap the line would land in, and the release
// moves it there.
void SheaflyApp::_list_drag(const std::string& phase, int y) {
  if (phase == "press") {
    drag_from_ = processing ? std::nullopt : _line_at(y);
    drag_gap_.reset();
    drag_start_y_ = y;
    return;
  }
  if (!drag_from_) return;
  if (phase == "motion") {
    if (!drag_gap_ && std::abs(y - drag_start_y_) < px(5)) return;
    int line = to_int(tcl.eval({listbox, "nearest", y}));
    std::vector<std::string> box =
        tcl::list_items(tcl.raw(), tcl.call({listbox, "bbox", line}).get());
    if (box.size() != 4) return;
    int top = to_int(box[1]), height = to_int(box[3]);
    bool below = y >= top + height / 2;
    drag_gap_ = static_cast<std::size_t>(line) + (below ? 1 : 0);
    int marker_y = below ? top + height : top;
    tcl.call({"place", drop_marker, "-in", listbox, "-x", 0, "-y", marker_y, "-relwidth", 1,
              "-anchor", "w"});
    tcl.call({"raise", drop_marker});
    return;
  }
  // release
  tcl.call({"place", "forget", drop_marker});
  std::optional<std::size_t> from = drag_from_, gap = drag_gap_;
  drag_from_.reset();
  drag_gap_.reset();
  if (!from || !gap || processing) return;
  std::size_t to = *gap > *from ? *gap - 1 : *gap;
  if (to != *from) _move_file(*from, std::min(to, files.size() - 1));
  else _select_line(*from);
}

}  // namespace sheafly
