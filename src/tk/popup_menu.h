// A small context menu in colours of the caller's choosing, posted at the
// pointer: entries with a label and an action, each enabled or not.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tk/tcl_interp.h"
#include "tk/ui_scale.h"

namespace sheafly {

struct MenuStyle {
  std::string background, text, active_background, active_text, disabled_text;
  tcl::Obj font;  ///< a Tk font description, drawn at the menu's scale
};

class PopupMenu {
 public:
  /// Creates the menu widget `path` (hidden until posted).
  PopupMenu(tcl::Interp& tcl, std::string path, const MenuStyle& style,
            const UiScale& scale = UiScale());
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  const std::string& path() const { return path_; }

  /// Empties the menu, to fill it anew for the next post.
  void clear();
  void add(const std::string& label, std::function<void()> action, bool enabled = true);
  void add_separator();

  /// Shows the menu with its top-left corner at the screen point (x, y).
  void post(int x_root, int y_root);

  /// The entries as they stand (separators left out), for tests.
  struct Entry {
    std::string label;
    bool enabled;
  };
  std::vector<Entry> entries() const;
  /// Runs the action of the entry labelled `label`, as a click would; false
  /// when there is none or it is disabled.
  bool invoke(const std::string& label);

 private:
  struct Item {
    std::string label;
    std::function<void()> action;
    bool enabled;
  };
  tcl::Interp& tcl_;
  std::string path_, command_;
  std::vector<Item> items_;
  tcl::CommandHandle handle_;  // command_ itself; goes with the menu
};

}  // namespace sheafly
