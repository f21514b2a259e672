// How the window meets the desktop: its class (which the desktop entry's
// StartupWMClass names, so that the shell matches window and application),
// its icon, no `send`, and the files it was started with ("Open with").
#include <tk.h>

#include <algorithm>
#include <filesystem>

#include "drop_data.h"
#include "sheafly_app.h"
#include "window_icon.h"

namespace sheafly {

void SheaflyApp::_take_desktop_identity() {
  // Before the window is first mapped: the class goes out with it.
  Tk_SetClass(Tk_MainWindow(tcl.raw()), SHEAFLY_WM_CLASS);
  // `send` lets any client on the display run Tcl in this program; deleting
  // the command also takes the program off the display's list of interpreters.
  if (!tcl.eval({"info", "commands", "send"}).empty()) tcl.call({"rename", "send", ""});

  try {
    std::vector<tcl::Obj> iconphoto = {"wm", "iconphoto", root, "-default"};
    for (const IconPng& png : window_icon_pngs()) {
      tcl::Obj data(Tcl_NewByteArrayObj(png.data, static_cast<int>(png.size)));
      iconphoto.push_back(tcl.call({"image", "create", "photo", "-format", "png", "-data", data}));
    }
    tcl.call(iconphoto);
  } catch (const tcl::TclError&) {
    // A window without an icon is no loss.
  }
}

void SheaflyApp::open_files(const std::vector<std::string>& paths, std::optional<Mode> mode) {
  std::vector<std::string> accepted;
  std::size_t ignored = 0;
  for (const auto& path : paths) {
    if (!is_pdf_file(path)) {
      ++ignored;
      continue;
    }
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    std::string listed = ec ? path : full.lexically_normal().string();
    if (std::find(accepted.begin(), accepted.end(), listed) == accepted.end())
      accepted.push_back(listed);
  }
  // Before the files are listed: a switch empties the list.
  _set_mode(mode ? *mode : accepted.size() == 1 ? MODE_COMPRESS : MODE_MERGE);
  for (const auto& path : accepted) _add_file(path);
  if (!files.empty()) _refresh_file_list();
  _report_skipped(ignored);
}

}  // namespace sheafly
