/*
 * Pairs a Tk menu with a C++ list of labels and actions. Each entry's Tcl script calls the menu's
 * one command with the entry's position in that list, and the command looks the action up there.
 * The list and the widget must therefore be filled and emptied together.
 */
#include "tk/popup_menu.h"

#include <algorithm>

namespace sheafly {

PopupMenu::PopupMenu(tcl::Interp& tcl, std::string path, const MenuStyle& style,
                     const UiScale& scale)
    : tcl_(tcl), path_(std::move(path)) {
  std::string name = path_.substr(1);
  std::replace(name.begin(), name.end(), '.', '_');
  command_ = "::sheafly::menu::" + name;
  tcl_.call({"namespace", "eval", "::sheafly::menu", ""});
  handle_ = tcl_.command(command_, [this](const std::vector<Tcl_Obj*>& args) {
    // Stays -1, and so runs nothing, when the argument is missing or not a number. The null
    // interpreter means that no error message is left behind.
    int index = -1;
    if (!args.empty()) Tcl_GetIntFromObj(nullptr, args[0], &index);
    if (index >= 0 && index < static_cast<int>(items_.size()) && items_[index].enabled) {
      auto action = items_[index].action;  // the action may refill the menu
      if (action) action();
    }
    return tcl::Obj();
  });
  // A thin raised edge in shades of its own background sets it off from what
  // lies beneath; no tear-off line.
  tcl_.call({"menu", path_, "-tearoff", 0, "-background", style.background, "-foreground",
             style.text, "-activebackground", style.active_background, "-activeforeground",
             style.active_text, "-disabledforeground", style.disabled_text, "-font",
             scale.font(style.font), "-relief", "raised", "-borderwidth", scale.line(1),
             "-activeborderwidth", 0, "-selectcolor", style.text});
}

void PopupMenu::clear() {
  items_.clear();
  tcl_.call({path_, "delete", 0, "end"});
}

// The index counts commands only, since separators are not in items_. After one entry and a
// separator, the next entry gets 1 here although Tk numbers it 2.
void PopupMenu::add(const std::string& label, std::function<void()> action, bool enabled) {
  int index = static_cast<int>(items_.size());
  items_.push_back({label, std::move(action), enabled});
  tcl_.call({path_, "add", "command", "-label", label, "-command",
             tcl::list_of({command_, std::to_string(index)}), "-state",
             enabled ? "normal" : "disabled"});
}

void PopupMenu::add_separator() { tcl_.call({path_, "add", "separator"}); }

void PopupMenu::post(int x_root, int y_root) { tcl_.call({"tk_popup", path_, x_root, y_root}); }

std::vector<PopupMenu::Entry> PopupMenu::entries() const {
  std::vector<Entry> out;
  for (const auto& item : items_) out.push_back({item.label, item.enabled});
  return out;
}

// The first entry with the label decides: if it is disabled or has no action the result is false,
// even when a later one with the same label could run.
bool PopupMenu::invoke(const std::string& label) {
  for (const auto& item : items_) {
    if (item.label != label) continue;
    if (!item.enabled || !item.action) return false;
    // Copied because the action may call clear() or add(), which would destroy or move the item
    // while it runs.
    auto action = item.action;
    action();
    return true;
  }
  return false;
}

}  // namespace sheafly
