// Builds every widget of the window in its final place.
#include <tuple>

#include "open_folder.h"
#include "operations/operations.h"
#include "sheafly_app.h"
#include "sheafly_version.h"

namespace sheafly {
namespace {

tcl::Obj pad(int a, int b) { return tcl::list_of({std::to_string(a), std::to_string(b)}); }

// Kit sizes are pixels, like the rounded kit's own units (the kit scales them).
tcl::Obj kit_font(int pixels, const char* weight) {
  return tcl::list_of({FONT_ROUND, std::to_string(-pixels), weight});
}

void named_font(tcl::Interp& tcl, const char* name, int size, const char* weight) {
  std::vector<tcl::Obj> opts = {"-family", FONT_FAMILY, "-size", size, "-weight", weight};
  std::vector<tcl::Obj> words = {"font", "create", name};
  words.insert(words.end(), opts.begin(), opts.end());
  try {
    tcl.call(words);
  } catch (const tcl::TclError&) {  // already there: reuse it
    words[1] = "configure";
    tcl.call(words);
  }
}

}  // namespace

void SheaflyApp::_build_ui() {
  // Every number below is a 96-dpi design size, drawn at the screen's scale.
  auto pad = [this](int a, int b) { return sheafly::pad(px(a), px(b)); };
  auto font = [this](const char* family, int size, const char* weight = "normal") {
    return tcl::list_of({family, std::to_string(scale.font_size(size)), weight});
  };
  // As wide as the window's own texts, broken where they would be.
  const TooltipStyle tip_style = {C_BORDER, C_SURFACE, C_TEXT, px(WIN_W - 2 * 26)};
  named_font(tcl, FONT_TITLE, scale.font_size(22), "bold");
  named_font(tcl, FONT_SMALL, scale.font_size(10), "normal");
  named_font(tcl, FONT_DESC, scale.font_size(15), "normal");

  // 1 header
  tcl.call({"frame", ".header", "-background", C_BG});
  tcl.call({"pack", ".header", "-fill", "x", "-padx", px(24), "-pady", pad(20, 0)});
  tcl.call({"label", ".header.title", "-text", "Sheafly", "-font", FONT_TITLE, "-foreground", C_TEXT,
            "-background", C_BG});
  tcl.call({"pack", ".header.title", "-side", "left"});
  tcl.call({"label", ".header.version", "-text", "v" SHEAFLY_VERSION, "-font", FONT_SMALL,
            "-foreground", C_TEXT_MUTED, "-background", C_BG});
  tcl.call({"pack", ".header.version", "-side", "left", "-padx", pad(10, 0), "-pady", pad(9, 0)});

  // 2 mode description
  mode_desc = ".mode_desc";
  // Its lines are broken by _update_mode_ui, which also sets the height;
  // a shorter description sits at the top.
  tcl.call({"label", mode_desc, "-text", "", "-font", FONT_DESC, "-foreground", C_TEXT_DIM,
            "-background", C_BG, "-anchor", "nw", "-justify", "left"});
  tcl.call({"pack", mode_desc, "-fill", "x", "-padx", px(26), "-pady", pad(4, 0)});

  // 3 mode selector
  tcl.call({"frame", ".selector", "-background", C_SURFACE, "-highlightthickness", scale.line(1),
            "-highlightbackground", C_BORDER, "-highlightcolor", C_BORDER});
  tcl.call({"pack", ".selector", "-fill", "x", "-padx", px(24), "-pady", pad(14, 0)});
  tcl.call({"frame", ".selector.inner", "-background", C_SURFACE});
  tcl.call({"pack", ".selector.inner", "-fill", "x", "-padx", px(3), "-pady", px(3)});
  const std::tuple<Mode, const char*, const char*> modes[] = {
      {MODE_MERGE, "📑", ".selector.inner.merge"},
      {MODE_SPLIT, "✂️", ".selector.inner.split"},
      {MODE_COMPRESS, "📦", ".selector.inner.compress"}};
  for (const auto& [mode, icon, path] : modes) {
    ButtonStyle s;
    s.height = 43;
    s.corner_radius = 8;
    s.font = kit_font(16, "bold");
    s.fill = TRANSPARENT;
    s.hover = C_SURFACE_ALT;
    s.text_color = C_TEXT;
    s.focus_color = C_ACCENT;
    s.icon = icon;
    s.text = label(mode);
    s.command = [this, m = mode] { _set_mode(m); };
    auto btn = std::make_unique<RoundedButton>(tcl, path, C_SURFACE, std::move(s), scale);
    tcl.call({"pack", path, "-side", "left", "-expand", 1, "-fill", "x", "-padx", px(2)});
    mode_btns.emplace_back(mode, std::move(btn));
  }
  _update_mode_ui();

  // 4 drop area with its two panels
  drop_frame = ".drop";
  tcl.call({"frame", drop_frame, "-background", C_SURFACE, "-highlightthickness", scale.line(2),
            "-highlightbackground", C_BORDER, "-highlightcolor", C_BORDER});
  tcl.call({"pack", drop_frame, "-fill", "both", "-expand", 1, "-padx", px(24), "-pady", pad(14, 0)});
  empty_container = ".drop.empty";
  tcl.call({"frame", empty_container, "-background", C_SURFACE});
  tcl.call({"pack", empty_container, "-expand", 1});
  drop_icon = ".drop.empty.icon";
  tcl.call({"label", drop_icon, "-text", "📂", "-font", font(FONT_EMOJI, 36, "normal"),
            "-foreground", C_TEXT_DIM, "-background", C_SURFACE});
  tcl.call({"pack", drop_icon, "-pady", pad(0, 4)});
  drop_label = ".drop.empty.label";
  tcl.call({"label", drop_label, "-text",
            DND_AVAILABLE ? "ここに PDF をドロップ" : "クリックして PDF を選択", "-font",
            font(FONT_FAMILY, 13), "-foreground", C_TEXT_DIM, "-background", C_SURFACE});
  tcl.call({"pack", drop_label});
  drop_sub = ".drop.empty.sub";
  tcl.call({"label", drop_sub, "-text", "またはクリックでファイル選択", "-font", FONT_SMALL,
            "-foreground", C_TEXT_MUTED, "-background", C_SURFACE});
  tcl.call({"pack", drop_sub, "-pady", pad(2, 0)});

  list_frame = ".drop.list";
  tcl.call({"frame", list_frame, "-background", C_SURFACE});
  tcl.call({"frame", ".drop.list.header", "-background", C_SURFACE});
  tcl.call({"pack", ".drop.list.header", "-fill", "x", "-padx", px(10), "-pady", pad(8, 4)});
  file_count_label = ".drop.list.header.count";
  tcl.call({"label", file_count_label, "-text", "", "-font", FONT_SMALL, "-foreground", C_TEXT_DIM,
            "-background", C_SURFACE});
  tcl.call({"pack", file_count_label, "-side", "left"});
  listbox = ".drop.list.box";
  tcl.call({"listbox", listbox, "-background", C_SURFACE, "-foreground", C_TEXT, "-font",
            font(FONT_FAMILY, 10), "-selectbackground", C_ACCENT, "-selectforeground", C_TEXT,
            "-borderwidth", 0, "-highlightthickness", 0, "-activestyle", "none", "-relief", "flat",
            "-exportselection", 0,
            // a small request: the fixed-size window gives the drop area what is left
            "-height", 3});
  tcl.call({"pack", listbox, "-fill", "both", "-expand", 1, "-padx", px(10), "-pady", pad(0, 8)});
  // A thin bar, trough and thumb only, shown while some lines are out of view.
  tcl.call({"ttk::style", "layout", "Sheafly.Vertical.TScrollbar",
            tcl::list_of({"Vertical.Scrollbar.trough", "-sticky", "ns", "-children",
                          tcl::list_of({"Vertical.Scrollbar.thumb", "-expand", "1", "-sticky",
                                        "nswe"})
                              .str()})});
  tcl.call({"ttk::style", "configure", "Sheafly.Vertical.TScrollbar", "-troughcolor", C_SURFACE,
            // the thumb stands out from its trough by more than 3:1
            "-background", C_TEXT_DIM, "-borderwidth", 0, "-relief", "flat", "-width",
            px(SCROLLBAR_W)});
  tcl.call({"ttk::style", "map", "Sheafly.Vertical.TScrollbar", "-background",
            tcl::list_of({"active", C_TEXT})});
  list_scrollbar = ".drop.list.scroll";
  tcl.call({"ttk::scrollbar", list_scrollbar, "-orient", "vertical", "-style",
            "Sheafly.Vertical.TScrollbar", "-command", tcl::list_of({listbox, "yview"})});
  // The list reports its view only when it redraws, which a covered window
  // does not: a new size and every redraw of the list check again.
  commands_.push_back(tcl.command("::sheafly::list_view_changed", [this](const std::vector<Tcl_Obj*>&) {
    _update_list_scrollbar();
    return tcl::Obj();
  }));
  tcl.call({listbox, "configure", "-yscrollcommand", "::sheafly::list_view_changed"});
  tcl.call({"bind", listbox, "<Configure>", "::sheafly::list_view_changed"});

  for (const auto& w : {drop_frame, empty_container, drop_icon, drop_label, drop_sub})
    tcl.call({"bind", w, "<Button-1>", "::sheafly::browse"});
  if (DND_AVAILABLE) _bind_drop_target();

  // 5 progress bar
  ProgressStyle ps;
  ps.height = 5;
  ps.corner_radius = 2;
  ps.trough = C_SURFACE;
  ps.bar = C_ACCENT;
  progress = std::make_unique<RoundedProgressBar>(tcl, ".progress", C_BG, ps, scale);
  progress->set(0);
  tcl.call({"pack", ".progress", "-fill", "x", "-padx", px(24), "-pady", pad(12, 0)});

  // 6 status line
  status_label = ".status";
  // Always as high as its longest message, so that the bar above and the
  // drop area never move; _set_status breaks the lines.
  tcl.call({"label", status_label, "-text", "", "-font", FONT_SMALL, "-foreground", C_TEXT_DIM,
            "-background", C_BG, "-anchor", "nw", "-justify", "left", "-height",
            STATUS_LINES});
  tcl.call({"pack", status_label, "-fill", "x", "-padx", px(26), "-pady", pad(4, 0)});
  status_tip = std::make_unique<Tooltip>(tcl, status_label, FONT_SMALL, tip_style, scale);

  // 7 buttons
  tcl.call({"frame", ".buttons", "-background", C_BG});
  tcl.call({"pack", ".buttons", "-fill", "x", "-padx", px(24), "-pady", pad(10, 0)});
  ButtonStyle cs;
  cs.width = 130;
  cs.height = 55;
  cs.corner_radius = 10;
  cs.font = kit_font(16, "normal");
  cs.fill = C_SURFACE;
  cs.hover = C_SURFACE_ALT;
  cs.border_width = 1;
  cs.border_color = C_BORDER;
  cs.text_color = C_TEXT_DIM;
  cs.focus_color = C_ACCENT;
  cs.text = "✕  クリア";
  cs.command = [this] { _clear_files(); };
  clear_btn = std::make_unique<RoundedButton>(tcl, ".buttons.clear", C_BG, std::move(cs), scale);
  tcl.call({"pack", ".buttons.clear", "-side", "left"});
  ButtonStyle rs;
  rs.height = 55;
  rs.corner_radius = 10;
  rs.font = kit_font(18, "bold");
  rs.fill = C_RUN;
  rs.hover = C_RUN_HOVER;
  rs.text_color = C_RUN_TEXT;
  rs.focus_color = C_ACCENT;
  rs.text = "▶  実行する";
  rs.command = [this] { _run_or_stop(); };
  run_btn = std::make_unique<RoundedButton>(tcl, ".buttons.run", C_BG, std::move(rs), scale);
  tcl.call({"pack", ".buttons.run", "-side", "right", "-expand", 1, "-fill", "x", "-padx",
            pad(10, 0)});

  // 8 footer: the output folder as it is now, a button that opens it. Its
  // focus ring is the label's highlight, kept in the background colour while
  // hidden; the frame's padding gives back what ring and gap take, so the
  // text sits where a plain label's (border and padding of 1) would.
  const int ring = scale.line(2), gap_x = px(4), gap_y = px(1);
  const int inset_x = ring + gap_x - 2, inset_y = ring + gap_y - 2;
  tcl.call({"frame", ".footer", "-background", C_BG});
  tcl.call({"pack", ".footer", "-fill", "x", "-padx", px(26) - inset_x, "-pady",
            sheafly::pad(px(8) - inset_y, px(14) - inset_y)});
  // A long path gives up its middle, so that the label always shows.
  const std::string label = "💾 保存先: ", folder = get_download_folder();
  tcl.call({"label", ".footer.folder", "-text", "", "-font", font(FONT_FAMILY, 9),
            "-foreground", C_TEXT_MUTED, "-background", C_BG, "-borderwidth", 0, "-padx", gap_x,
            "-pady", gap_y, "-highlightthickness", ring, "-highlightbackground", C_BG,
            "-highlightcolor", C_BG, "-takefocus", 1});
  Measure measure = _measure(font(FONT_FAMILY, 9));
  std::string shown = shorten_middle(folder, _text_room(".footer.folder"),
                                     [&](const std::string& s) { return measure(label + s); });
  tcl.call({".footer.folder", "configure", "-text", label + shown});
  tcl.call({"pack", ".footer.folder", "-side", "left"});
  // What a click does, after the whole path when the label had to shorten it.
  footer_tip = std::make_unique<Tooltip>(tcl, ".footer.folder", font(FONT_FAMILY, 9), tip_style, scale);
  footer_tip->set_text((shown == folder ? "" : label + folder + "\n") + FOOTER_HINT);
  // A click, Enter or Space shows the folder in the file manager.
  footer_folder = folder;
  tcl.call({".footer.folder", "configure", "-cursor", "hand2"});
  for (const char* event : {"<Button-1>", "<Key-Return>", "<Key-KP_Enter>", "<Key-space>"})
    tcl.call({"bind", ".footer.folder", event, "::sheafly::open_output"});

  _setup_keyboard();
}

void SheaflyApp::_open_output_folder() {
  std::string failure = open_in_file_manager(footer_folder);
  if (!failure.empty()) _set_status("⚠  保存先を開けませんでした: " + failure, C_ORANGE);
}

void SheaflyApp::_update_list_scrollbar() {
  tcl::Obj view = tcl.call({listbox, "yview"});
  Tcl_Obj *first = nullptr, *last = nullptr;
  Tcl_ListObjIndex(nullptr, view.get(), 0, &first);
  Tcl_ListObjIndex(nullptr, view.get(), 1, &last);
  double top = 0, bottom = 1;
  if (first) Tcl_GetDoubleFromObj(nullptr, first, &top);
  if (last) Tcl_GetDoubleFromObj(nullptr, last, &bottom);
  tcl.call({list_scrollbar, "set", top, bottom});
  bool needed = top > 0 || bottom < 1;
  bool shown = tcl.eval({"winfo", "manager", list_scrollbar}) == "pack";
  if (needed && !shown) {
    tcl.call({"pack", list_scrollbar, "-before", listbox, "-side", "right", "-fill", "y", "-padx",
              pad(0, px(4)), "-pady", pad(0, px(8))});
  } else if (!needed && shown) {
    tcl.call({"pack", "forget", list_scrollbar});
  }
}

}  // namespace sheafly
