/*
 * Keeps one visibility flag and redraws every registered ring from it and from Tk's current focus.
 * Bindings on the toplevel set the flag for keys and clear it for mouse presses, while those on
 * each added widget only report that the focus moved. All of them call one Tcl command, which ends
 * in refresh.
 */
#include "tk/focus_ring.h"

#include <algorithm>

namespace sheafly {

FocusRing::FocusRing(tcl::Interp& tcl, std::string toplevel)
    : tcl_(tcl), toplevel_(std::move(toplevel)) {
  // Makes a flat command name for each toplevel: "." gives "root", and ".main.dialog" gives
  // "main_dialog".
  std::string name = toplevel_ == "." ? "root" : toplevel_.substr(1);
  std::replace(name.begin(), name.end(), '.', '_');
  command_ = "::sheafly::focus::" + name;
  tcl_.call({"namespace", "eval", "::sheafly::focus", ""});
  handle_ = tcl_.command(command_, [this](const std::vector<Tcl_Obj*>& args) {
    std::string what = args.empty() ? "" : tcl::text_of(args[0]);
    if (what == "keys") visible_ = true;
    if (what == "mouse") visible_ = false;
    refresh();
    return tcl::Obj();
  });
  // On the toplevel's own tag, which every widget inside it carries: these
  // run before Tk's traversal (on the "all" tag) moves the focus.
  for (const char* key : {"<Key-Tab>", "<<PrevWindow>>"})
    tcl_.call({"bind", toplevel_, key, tcl::list_of({command_, "keys"})});
  tcl_.call({"bind", toplevel_, "<ButtonPress>", tcl::list_of({command_, "mouse"})});
}

// The word "focus" matches neither "keys" nor "mouse", so these events redraw the rings without
// changing whether they are visible.
void FocusRing::add(const std::string& widget, std::function<void(bool)> show) {
  widgets_.emplace_back(widget, std::move(show));
  for (const char* event : {"<FocusIn>", "<FocusOut>"})
    tcl_.call({"bind", widget, event, tcl::list_of({command_, "focus"})});
}

void FocusRing::hide() {
  visible_ = false;
  refresh();
}

void FocusRing::show() {
  visible_ = true;
  refresh();
}

void FocusRing::refresh() {
  std::string focused = tcl_.eval({"focus", "-displayof", toplevel_});
  for (auto& [widget, show] : widgets_) show(visible_ && widget == focused);
}

}  // namespace sheafly
