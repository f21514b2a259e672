// Protected files in the list: each listed file is checked for a password on
// a worker (a large or damaged file must not hold up the window), and one
// that needs one is asked for in a small dialog. Its password is held with its
// list entry only, and overwritten when the entry leaves the list.
#include <string.h>

#include <algorithm>
#include <thread>

#include "operations/operations.h"
#include "sheafly_app.h"

namespace sheafly {

void SheaflyApp::_track_protection() {
  // Entries that left the list take their passwords with them.
  for (auto it = locks.begin(); it != locks.end();) {
    if (std::find(files.begin(), files.end(), it->first) == files.end()) {
      passwords.erase(it->first);
      to_ask.erase(std::remove(to_ask.begin(), to_ask.end(), it->first), to_ask.end());
      it = locks.erase(it);
    } else {
      ++it;
    }
  }
  if (!asking.empty() && !locks.count(asking)) _close_password_dialog();

  std::vector<std::string> unknown;
  for (const std::string& path : files)
    if (locks.emplace(path, Lock::checking).second) unknown.push_back(path);
  if (unknown.empty()) return;
  std::thread([this, poster = poster, unknown] {
    for (const std::string& path : unknown) {
      const bool needs = needs_password(path);
      poster->post([this, path, needs] { _on_protection_known(path, needs); });
    }
  }).detach();
}

void SheaflyApp::_on_protection_known(const std::string& path, bool needs) {
  auto lock = locks.find(path);
  if (lock == locks.end() || lock->second != Lock::checking) return;  // left the list meanwhile
  lock->second = needs ? Lock::asking : Lock::open;
  if (needs) to_ask.push_back(path);
  _ask_next_password();
  _run_when_checked();
}

bool SheaflyApp::_protection_pending() const {
  return std::any_of(locks.begin(), locks.end(), [](const auto& entry) {
    return entry.second == Lock::checking || entry.second == Lock::asking;
  });
}

void SheaflyApp::_run_when_checked() {
  if (!run_when_checked || _protection_pending()) return;
  run_when_checked = false;
  _execute();
}

void SheaflyApp::_ask_next_password() {
  if (!asking.empty() || to_ask.empty()) return;
  asking = to_ask.front();
  to_ask.pop_front();

  const std::string& d = password_dialog;
  // A thin border sets it off from the window behind, with or without a frame
  // from the window manager.
  tcl.call({"toplevel", d, "-background", C_BG, "-padx", px(20), "-pady", px(16), "-highlightthickness",
            scale.line(1), "-highlightbackground", C_BORDER, "-highlightcolor", C_BORDER});
  tcl.call({"wm", "withdraw", d});
  tcl.call({"wm", "title", d, "パスワード"});
  tcl.call({"wm", "transient", d, root});
  tcl.call({"wm", "resizable", d, 0, 0});
  tcl.call({"wm", "protocol", d, "WM_DELETE_WINDOW", "::sheafly::password_cancel"});
  tcl.call({"label", d + ".text", "-text", "🔒 「" + file_name(asking) + "」はパスワードで保護されています。",
            "-font", FONT_SMALL, "-foreground", C_TEXT, "-background", C_BG, "-anchor", "w",
            "-justify", "left", "-wraplength", px(500)});
  tcl.call({"pack", d + ".text", "-fill", "x"});
  // Masked, and never offered as the selection (Copy gives only the mask).
  tcl.call({"entry", d + ".entry", "-show", "•", "-exportselection", 0, "-font", FONT_SMALL, "-width", 30,
            "-background", C_SURFACE, "-foreground", C_TEXT, "-insertbackground", C_TEXT, "-relief", "flat",
            "-highlightthickness", scale.line(1), "-highlightbackground", C_BORDER, "-highlightcolor",
            C_BORDER_HI, "-selectbackground", C_ACCENT});
  tcl.call({"pack", d + ".entry", "-fill", "x", "-pady", tcl::list_of({std::to_string(px(12)), "0"}),
            "-ipady", px(4)});
  tcl.call({"label", d + ".error", "-text", "", "-font", FONT_SMALL, "-foreground", C_RED,
            "-background", C_BG, "-anchor", "w"});
  tcl.call({"pack", d + ".error", "-fill", "x", "-pady", tcl::list_of({std::to_string(px(4)), "0"})});
  tcl.call({"frame", d + ".buttons", "-background", C_BG});
  tcl.call({"pack", d + ".buttons", "-fill", "x", "-pady", tcl::list_of({std::to_string(px(8)), "0"})});

  ButtonStyle ok;
  ok.width = 110;
  ok.height = 34;
  ok.corner_radius = 8;
  ok.fill = C_ACCENT;
  ok.hover = C_ACCENT_HI;
  ok.text_color = C_TEXT;
  ok.text = "OK";
  ok.command = [this] { _password_ok(); };
  ButtonStyle cancel = ok;
  cancel.fill = C_SURFACE;
  cancel.hover = C_SURFACE_ALT;
  cancel.border_width = 1;
  cancel.border_color = C_BORDER;
  cancel.text_color = C_TEXT_DIM;
  cancel.text = "キャンセル";
  cancel.command = [this] { _password_cancel(); };
  password_ok_btn = std::make_unique<RoundedButton>(tcl, d + ".buttons.ok", C_BG, std::move(ok), scale);
  password_cancel_btn =
      std::make_unique<RoundedButton>(tcl, d + ".buttons.cancel", C_BG, std::move(cancel), scale);
  tcl.call({"pack", d + ".buttons.ok", "-side", "right"});
  tcl.call({"pack", d + ".buttons.cancel", "-side", "right", "-padx", tcl::list_of({"0", std::to_string(px(8))})});
  tcl.call({"bind", d, "<Return>", "::sheafly::password_ok"});
  tcl.call({"bind", d, "<KP_Enter>", "::sheafly::password_ok"});
  tcl.call({"bind", d, "<Escape>", "::sheafly::password_cancel"});

  // Centred on the window, then modal with the focus in the entry.
  tcl.call({"update", "idletasks"});
  auto number = [&](const char* what, const std::string& window) {
    return std::stoi(tcl.eval({"winfo", what, window}));
  };
  const int x = number("rootx", root) + (number("width", root) - number("reqwidth", d)) / 2;
  const int y = number("rooty", root) + (number("height", root) - number("reqheight", d)) / 2;
  tcl.call({"wm", "geometry", d, "+" + std::to_string(std::max(x, 0)) + "+" + std::to_string(std::max(y, 0))});
  tcl.call({"wm", "deiconify", d});
  try {
    tcl.call({"grab", "set", d});
  } catch (const tcl::TclError&) {
    // Not yet viewable on a slow display: the dialog still works, only not modal.
  }
  tcl.call({"focus", "-force", d + ".entry"});
}

void SheaflyApp::_password_ok() {
  if (asking.empty() || checking_password) return;
  // The entry's text goes straight into a Password and out of the entry.
  std::string typed = tcl.eval({password_dialog + ".entry", "get"});
  Password password(typed);
  explicit_bzero(typed.data(), typed.size());
  tcl.call({password_dialog + ".entry", "delete", 0, "end"});
  if (password.empty()) {
    tcl.call({password_dialog + ".error", "configure", "-text", "パスワードが違います。"});
    return;
  }
  checking_password = true;
  password_ok_btn->set_enabled(false);
  std::thread([this, poster = poster, path = asking, password = std::move(password)] {
    const bool opens = opens_with(path, password);
    poster->post([this, path, opens, password] { _on_password_checked(path, password, opens); });
  }).detach();
}

void SheaflyApp::_on_password_checked(const std::string& path, const Password& password, bool opens) {
  checking_password = false;
  if (asking != path) return;  // the file left the list meanwhile
  if (!opens) {
    password_ok_btn->set_enabled(true);
    tcl.call({password_dialog + ".error", "configure", "-text", "パスワードが違います。"});
    tcl.call({"focus", password_dialog + ".entry"});
    return;
  }
  passwords[path] = password;
  locks[path] = Lock::unlocked;
  _close_password_dialog();
  _refresh_file_list();
  _report_left_out();
  _ask_next_password();
  _run_when_checked();
}

void SheaflyApp::_password_cancel() {
  if (asking.empty()) return;
  const std::string path = asking;
  _close_password_dialog();
  files.erase(std::remove(files.begin(), files.end(), path), files.end());
  left_out.push_back(file_name(path));
  _refresh_file_list();
  _report_left_out();
  _ask_next_password();
  _run_when_checked();
}

// Every file whose dialog was cancelled while the dialogs followed one
// another is named (counted past a few) after the ready text, in the orange
// of a warning; once no file waits to be asked for, the next starts a new count.
void SheaflyApp::_report_left_out() {
  if (left_out.empty()) return;
  constexpr std::size_t MAX_NAMED = 3;
  std::string who;
  if (left_out.size() <= MAX_NAMED) {
    for (const std::string& name : left_out) who += "「" + name + "」";
  } else {
    who = std::to_string(left_out.size()) + " ファイル";
  }
  const std::string text = who + "はパスワードが入力されなかったため、リストから外しました";
  _set_status(files.empty() ? text : std::to_string(files.size()) + " ファイル準備完了 ・ " + text, C_ORANGE);
  if (!_protection_pending()) left_out.clear();
}

void SheaflyApp::_close_password_dialog() {
  asking.clear();
  checking_password = false;
  password_ok_btn.reset();
  password_cancel_btn.reset();
  if (tcl.eval({"winfo", "exists", password_dialog}) == "1") {
    tcl.call({password_dialog + ".entry", "delete", 0, "end"});
    tcl.call({"destroy", password_dialog});
  }
}

}  // namespace sheafly
