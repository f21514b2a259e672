// Choosing files: the desktop's own chooser through the XDG portal, or, where
// no portal answers, Tk's dialog made to fit the window (Japanese, dark,
// scaled). Both answers pass the same rule into the same list.
#include <X11/Xlib.h>
#include <tk.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "drop_data.h"
#include "operations/operations.h"
#include "operations/output/names.h"
#include "sheafly_app.h"

namespace sheafly {
namespace {

constexpr const char* DIALOG_TITLE = "PDF ファイルを選択";

// Globs are case-sensitive, and REPORT.PDF is a PDF too.
std::vector<FileFilter> pdf_filters() {
  return {{"PDF ファイル", {"*.[pP][dD][fF]"}}, {"すべて", {"*.*"}}};
}

// Tk 8.6 has no Japanese catalogue; these are the texts its file dialog and
// its message boxes show, keyed exactly as Tk writes them (two spaces
// included). "(&X)" underlines the Alt key, as Japanese
// desktops write it.
const char* const JAPANESE_TEXTS = R"tcl(
namespace eval ::tk {
  ::msgcat::mcset ja "&Directory:" "フォルダー(&D):"
  ::msgcat::mcset ja "File &name:" "ファイル名(&N):"
  ::msgcat::mcset ja "File &names:" "ファイル名(&N):"
  ::msgcat::mcset ja "Files of &type:" "ファイルの種類(&T):"
  ::msgcat::mcset ja "&Selection:" "選択(&S):"
  ::msgcat::mcset ja "&Open" "開く(&O)"
  ::msgcat::mcset ja "Open" "開く"
  ::msgcat::mcset ja "&Save" "保存(&S)"
  ::msgcat::mcset ja "Save As" "名前を付けて保存"
  ::msgcat::mcset ja "&OK" "OK"
  ::msgcat::mcset ja "OK" "OK"
  ::msgcat::mcset ja "&Cancel" "キャンセル(&C)"
  ::msgcat::mcset ja "Cancel" "キャンセル"
  ::msgcat::mcset ja "&Yes" "はい(&Y)"
  ::msgcat::mcset ja "&No" "いいえ(&N)"
  ::msgcat::mcset ja "Show &Hidden Files and Directories" "隠しファイルとフォルダーを表示(&H)"
  ::msgcat::mcset ja "Show &Hidden Directories" "隠しフォルダーを表示(&H)"
  ::msgcat::mcset ja "File \"%1\$s\"  does not exist." "ファイル「%1\$s」は見つかりません。"
  ::msgcat::mcset ja "Directory \"%1\$s\" does not exist." "フォルダー「%1\$s」は見つかりません。"
  ::msgcat::mcset ja "Invalid file name \"%1\$s\"." "ファイル名「%1\$s」は使えません。"
  ::msgcat::mcset ja "Cannot change to the directory \"%1\$s\".\nPermission denied." "フォルダー「%1\$s」を開けません。\nアクセスが許可されていません。"
}
::msgcat::mclocale ja
)tcl";

// Tk's icon list draws on white, 400 × 120 pixels at any scale, and paints
// the names it deselects black (it also drops their tags on the way); this mixin gives it the window's surface, a size
// from ::sheafly::file_list, and the text colour back.
const char* const FITTED_ICON_LIST = R"tcl(
auto_load ::tk::IconList
oo::class create ::sheafly::FittedIconList {
  method Create {} {
    next
    my variable canvas fill
    set fill $::sheafly::file_list(text)
    $canvas configure -background $::sheafly::file_list(background) \
        -width $::sheafly::file_list(width) -height $::sheafly::file_list(height)
  }
  method DrawSelection {} {
    next
    my variable canvas fill
    foreach item [$canvas find all] {
      if {[$canvas type $item] eq "text" && "selectionText" ni [$canvas gettags $item]} {
        $canvas itemconfigure $item -fill $fill
      }
    }
  }
}
oo::define ::tk::IconList mixin ::sheafly::FittedIconList
)tcl";

// The dialog's icons grown by zoom/subsample, in place (Tk's images are shared).
const char* const SCALE_ICONS = R"tcl(
auto_load ::tk::dialog::file::
proc ::sheafly::scale_dialog_icons {zoom subsample} {
  foreach name {updirImage folderImage fileImage} {
    set image $::tk::Priv($name)
    set big [image create photo]
    $big copy $image -zoom $zoom
    $image blank
    $image configure -width 0 -height 0
    $image copy $big -subsample $subsample -shrink
    image delete $big
  }
}
)tcl";

}  // namespace

void SheaflyApp::_browse_files() {
  if (processing) return;
  if (open_dialog) {
    _add_chosen(open_dialog());
    return;
  }
  if (choosing) return;
  choosing = true;
  if (portal_failed) {
    _ask_tk_dialog();
    return;
  }
  OpenFileRequest request{_portal_parent(), DIALOG_TITLE, pdf_filters(), true};
  portal_chooser_.open(std::move(request), [this, poster = poster](PortalAnswer answer) {
    poster->post([this, answer = std::move(answer)] { _on_portal_answer(answer); });
  });
}

void SheaflyApp::_on_portal_answer(const PortalAnswer& answer) {
  switch (answer.outcome) {
    case PortalAnswer::Outcome::chosen:
      choosing = false;
      _add_chosen(answer.paths);
      return;
    case PortalAnswer::Outcome::cancelled:
      choosing = false;
      return;
    case PortalAnswer::Outcome::failed:
    case PortalAnswer::Outcome::no_portal:
      // The user asked for files: Tk's dialog, now and from now on.
      portal_failed = true;
      _ask_tk_dialog();
      return;
  }
}

void SheaflyApp::_ask_tk_dialog() {
  std::vector<std::string> chosen;
  try {
    _fit_tk_dialog();
    std::error_code ec;
    const std::string initial =
        !last_chosen_folder.empty() && std::filesystem::is_directory(last_chosen_folder, ec)
            ? last_chosen_folder
            : home_folder();
    tcl::Obj types(Tcl_NewListObj(0, nullptr));
    for (const FileFilter& filter : pdf_filters())
      Tcl_ListObjAppendElement(nullptr, types.get(),
                               tcl::list_of({filter.name, filter.globs.front()}).get());
    tcl::Obj answer = tcl.call({"tk_getOpenFile", "-parent", root, "-multiple", 1, "-title",
                                DIALOG_TITLE, "-filetypes", types, "-initialdir", initial});
    chosen = tcl::list_items(tcl.raw(), answer.get());
  } catch (const tcl::TclError&) {
    // The window was closed under the dialog.
  }
  choosing = false;
  _add_chosen(chosen);
}

void SheaflyApp::_fit_tk_dialog() {
  if (tk_dialog_fitted_) return;
  tk_dialog_fitted_ = true;
  tcl.call({"package", "require", "msgcat"});
  tcl.script(JAPANESE_TEXTS);

  // Classic widgets (the dialog's menus) through the option database, the
  // themed ones through their styles; its message boxes take the background
  // of the root style. The window uses no themed widget of these kinds.
  const std::pair<const char*, const char*> options[] = {
      {"*TkFDialog.background", C_BG},          {"*TkFDialog*Menu.background", C_SURFACE},
      {"*TkFDialog*Menu.foreground", C_TEXT},   {"*TkFDialog*Menu.activeBackground", C_ACCENT},
      {"*TkFDialog*Menu.activeForeground", C_TEXT}, {"*TkFDialog*Menu.selectColor", C_TEXT}};
  for (const auto& [pattern, value] : options) tcl.call({"option", "add", pattern, value});
  auto style = [&](const char* name, std::vector<tcl::Obj> settings) {
    std::vector<tcl::Obj> words = {"ttk::style", "configure", name};
    words.insert(words.end(), settings.begin(), settings.end());
    tcl.call(words);
  };
  auto state_map = [&](const char* name, const char* option, std::vector<std::string> pairs) {
    tcl.call({"ttk::style", "map", name, option, tcl::list_of(pairs)});
  };
  style(".", {"-background", C_BG, "-foreground", C_TEXT});
  style("TFrame", {"-background", C_BG});
  style("TLabel", {"-background", C_BG, "-foreground", C_TEXT});
  style("TCheckbutton", {"-background", C_BG, "-foreground", C_TEXT, "-indicatorbackground",
                         C_SURFACE, "-indicatorforeground", C_TEXT});
  for (const char* name : {"TButton", "TMenubutton"}) {
    style(name, {"-background", C_SURFACE, "-foreground", C_TEXT, "-bordercolor", C_BORDER,
                 "-arrowcolor", C_TEXT_DIM, "-focuscolor", C_ACCENT, "-padding",
                 tcl::list_of({std::to_string(px(6)), std::to_string(px(3))})});
    state_map(name, "-background", {"pressed", C_ACCENT, "active", C_SURFACE_ALT});
    // the menu button's bar, which the default theme sizes in fixed units
    style(name, {"-indicatorwidth", px(12), "-indicatorheight", px(5)});
    state_map(name, "-foreground", {"disabled", C_TEXT_MUTED});
  }
  style("TEntry", {"-fieldbackground", C_SURFACE, "-foreground", C_TEXT, "-insertcolor", C_TEXT,
                   "-selectbackground", C_ACCENT, "-selectforeground", C_TEXT, "-bordercolor",
                   C_BORDER, "-padding", px(2)});
  style("Horizontal.TScrollbar", {"-background", C_BORDER, "-troughcolor", C_SURFACE,
                                  "-arrowcolor", C_TEXT_DIM, "-bordercolor", C_BORDER,
                                  "-arrowsize", px(14), "-width", px(14)});
  state_map("Horizontal.TScrollbar", "-background", {"active", C_TEXT_DIM});

  tcl.call({"namespace", "eval", "::sheafly", ""});
  tcl.call({"array", "set", "::sheafly::file_list",
            tcl::list_of({"background", C_SURFACE, "text", C_TEXT, "width", std::to_string(px(480)),
                          "height", std::to_string(px(260))})});
  tcl.script(FITTED_ICON_LIST);
  // The scale in eighths, as the window's own (2 → zoom 2; 1.5 → 3, then 1 in 2).
  const int eighths = static_cast<int>(std::lround(scale.factor() * 8));
  const int common = std::gcd(eighths, 8);
  tcl.script(SCALE_ICONS);
  if (eighths != 8) tcl.call({"::sheafly::scale_dialog_icons", eighths / common, 8 / common});
}

void SheaflyApp::_add_chosen(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  last_chosen_folder = std::filesystem::path(paths.front()).parent_path().string();
  std::size_t skipped = 0;
  for (const auto& path : paths) {
    if (is_pdf_file(path)) _add_file(path);
    else ++skipped;
  }
  _refresh_file_list();
  _report_skipped(skipped);
}

std::string SheaflyApp::_portal_parent() {
  // The window manager knows Tk's wrapper, the parent of the window Tk names ".".
  Tk_Window main = Tk_MainWindow(tcl.raw());
  if (!main) return "";
  Tk_MakeWindowExist(main);
  Window root_window = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(Tk_Display(main), Tk_WindowId(main), &root_window, &parent, &children, &count))
    return "";
  if (children) XFree(children);
  if (parent == root_window) return "";  // not mapped yet: no wrapper
  char id[40];
  std::snprintf(id, sizeof id, "x11:%lx", static_cast<unsigned long>(parent));
  return id;
}

}  // namespace sheafly
