// The window: one SheaflyApp holds the Tk interpreter, the widgets and the
// state, and its methods are the event handlers. UI thread only, except
// _run_task (the worker) and _set_progress_safe (any thread).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/tasks.h"
#include "palette.h"
#include "portal_file_chooser.h"
#include "tk/focus_ring.h"
#include "tk/popup_menu.h"
#include "tk/tcl_interp.h"
#include "tk/text_fit.h"
#include "tk/tooltip.h"
#include "tk/ui_scale.h"
#include "tk/widget_kit.h"

namespace sheafly {

class SheaflyApp {
 public:
  /// `load_dnd` false leaves tkdnd unloaded, as on a machine without it.
  explicit SheaflyApp(bool load_dnd = true);
  ~SheaflyApp();
  SheaflyApp(const SheaflyApp&) = delete;
  SheaflyApp& operator=(const SheaflyApp&) = delete;

  /// The event loop; returns when the window is closed. Afterwards no task
  /// posts anything any more.
  void run();

  /// Lists the files the program was started with, by the rules of a drop
  /// (existing *.pdf, each once, in the order given); the status line says
  /// how many were listed and how many were passed over. The window starts in
  /// `mode`; without one, in compress when exactly one file is listed (the
  /// job one file most often wants), else in merge.
  void open_files(const std::vector<std::string>& paths, std::optional<Mode> mode = std::nullopt);

  void _build_ui();
  void _set_status(const std::string& text, const std::string& color = C_TEXT_DIM);

  // File list.
  void _browse_files();
  void _refresh_file_list();
  void _clear_files();

  // Running a task.
  void _execute();
  /// The worker, on a thread of its own: runs the job and posts its progress
  /// and outcome to `app` through `poster`, touching nothing of `app` itself.
  /// The application may be destroyed before the job ends; its poster is then
  /// closed and runs nothing more. `secrets` holds the passwords of the
  /// protected files; the worker's copy is overwritten when it ends.
  /// `stop` is the job's own, which the window sets to stop it.
  static void _run_task(SheaflyApp* app, std::shared_ptr<tcl::Poster> poster, Mode mode,
                        const std::vector<std::string>& files, const Passwords& secrets,
                        std::shared_ptr<const StopToken> stop);
  /// The progress callback of the job: posts to `app` through `poster` a
  /// task that sets the bar to the smaller of the report's fraction and 1 and
  /// keeps the report for the status line. Any thread; it touches nothing of
  /// `app` itself, which may be gone (then `poster` is closed and refuses the
  /// post).
  static void _set_progress_safe(tcl::Poster& poster, SheaflyApp* app, const Progress& report);
  /// The Run button: Run while idle, the stop button while a job runs.
  void _run_or_stop();
  /// Asks the running job to stop (Escape, the stop button); the outcome
  /// comes as any other, posted by the worker.
  void _stop_task();
  void _on_stopped();
  /// `saved_in_home`: the output folder was the home folder itself.
  void _on_success(const std::string& msg, bool saved_in_home = false);
  void _on_error(const std::string& msg);

  // Protected files (sheafly_passwords.cpp).
  void _password_ok();
  void _password_cancel();

  // Modes.
  void _update_mode_ui();
  /// Switches to `mode`, emptying the list; the mode already selected
  /// changes nothing.
  void _set_mode(Mode mode);

  // Drop target.
  void _on_dnd_enter();
  void _on_dnd_leave();
  void _on_drop(const std::string& data);

  // Editing the list by keys, menu and dragging (list_editing.cpp). The
  // changes are refused while a task runs, as Clear is.
  void _remove_file(std::size_t index);
  void _move_file(std::size_t from, std::size_t to);
  std::optional<std::size_t> _selected_line();
  void _select_line(std::size_t index);
  /// The context menu of the list, at the screen point (x_root, y_root), for
  /// the line at `y` in the list (or the empty part below the lines).
  void _show_list_menu(int x_root, int y_root, int y);
  /// Fills that menu for the line at `y` without showing it.
  void _fill_list_menu(int y);

  tcl::Interp tcl;
  const std::string root = ".";
  /// The screen's scale: every size below is designed for 96 dpi.
  UiScale scale;
  bool DND_AVAILABLE = false;

  Mode current_mode = MODE_MERGE;
  std::vector<std::string> files;
  bool processing = false;
  /// The running job's stop, shared with its worker; empty while idle.
  std::shared_ptr<StopToken> job_stop;
  /// The running job's latest report, as posted.
  Progress job_progress;

  /// What is known of each listed file's protection.
  enum class Lock { checking, open, asking, unlocked };
  std::map<std::string, Lock> locks;
  /// The passwords of the listed files that need one, by path; an entry goes
  /// (overwritten) when its file leaves the list or the window closes.
  Passwords passwords;
  /// Protected files waiting for the dialog, and the one it asks for now.
  std::deque<std::string> to_ask;
  std::string asking;
  const std::string password_dialog = ".password";
  std::unique_ptr<RoundedButton> password_ok_btn, password_cancel_btn;
  /// The files whose dialog was cancelled, while more dialogs follow.
  std::vector<std::string> left_out;
  /// Run was pressed while a file's protection was still being found out.
  bool run_when_checked = false;

  /// Stands in for the file chooser: returns the chosen paths (UTF-8) at
  /// once, empty when cancelled. Tests set it; unset, the desktop's chooser
  /// is asked through the portal, else Tk's dialog.
  std::function<std::vector<std::string>()> open_dialog;
  /// A chooser is open: another click opens no second one.
  bool choosing = false;
  /// The portal did not answer once; Tk's dialog serves from then on.
  bool portal_failed = false;
  /// The folder of the files last chosen, where Tk's dialog opens.
  std::string last_chosen_folder;

  // Widgets that handlers change (Tk path names or kit widgets).
  std::string mode_desc, drop_frame, empty_container, drop_icon, drop_label, drop_sub, list_frame,
      file_count_label, listbox, list_scrollbar, status_label;
  /// The status text and colour as last set; the line shows at most
  /// STATUS_LINES of it, or for a while the name of the list's selected line.
  std::string status_text, status_color = C_TEXT_DIM;
  /// For each list line whose name is shortened, the whole name and its
  /// folder (else empty): the line's tooltip, and the status line's text
  /// while the keyboard selects it.
  std::vector<std::string> line_hints;
  std::unique_ptr<Tooltip> list_tip;
  /// The whole status text or output folder path when either is shortened.
  std::unique_ptr<Tooltip> status_tip, footer_tip;
  std::vector<std::pair<Mode, std::unique_ptr<RoundedButton>>> mode_btns;
  std::unique_ptr<RoundedProgressBar> progress;
  std::unique_ptr<RoundedButton> clear_btn, run_btn;
  /// The output folder the footer names; a click on it opens it.
  std::string footer_folder;
  /// The footer's tooltip: what a click on it does.
  static constexpr const char* FOOTER_HINT = "クリックで保存先のフォルダを開きます";
  void _open_output_folder();
  std::unique_ptr<FocusRing> focus_ring;
  std::unique_ptr<PopupMenu> list_menu;
  /// The accent line that shows where a dragged line will land.
  std::string drop_marker;

  /// Hands the worker's reports to the UI thread. Shared with the worker, so
  /// that a job outliving the application finds it closed rather than gone.
  const std::shared_ptr<tcl::Poster> poster = std::make_shared<tcl::Poster>();

 private:
  void _take_desktop_identity();
  /// Forgets the protection of files no longer listed and starts finding out
  /// that of newly listed ones.
  void _track_protection();
  void _on_protection_known(const std::string& path, bool needs);
  bool _protection_pending() const;
  void _run_when_checked();
  void _ask_next_password();
  void _on_password_checked(const std::string& path, const Password& password, bool opens);
  void _close_password_dialog();
  void _report_left_out();
  bool checking_password = false;
  /// Appends `path` to the list unless the same text is already there.
  void _add_file(const std::string& path);
  void _back_to_idle();
  /// Shows what the job `serial` is doing, then again a moment later, while it runs.
  void _show_job_progress(int serial);
  std::chrono::steady_clock::time_point job_started;
  int job_serial = 0;
  /// The status line shows the job's own text (not a drop's, say).
  bool status_follows_job = false;
  /// After the ready text, how many chosen or dropped items were not taken.
  void _report_skipped(std::size_t skipped);
  // The file chooser (file_chooser.cpp).
  void _on_portal_answer(const PortalAnswer& answer);
  void _ask_tk_dialog();
  /// Japanese texts, the dark colours and the screen's scale for Tk's dialog.
  void _fit_tk_dialog();
  bool tk_dialog_fitted_ = false;
  /// What either chooser answered, by the one rule of adding files.
  void _add_chosen(const std::vector<std::string>& paths);
  /// The window as the portal names it: "x11:" and the top-level's X id.
  std::string _portal_parent();
  PortalFileChooser portal_chooser_;
  void _register_commands();
  void _bind_drop_target();
  /// The drop area's ring: light while a drag hovers, the accent while it or
  /// the list has the keyboard focus, else the border colour.
  void _update_drop_ring();
  void _setup_keyboard();
  void _list_drag(const std::string& phase, int y);
  /// Shows the line under the pointer at `y` in the list's tooltip.
  void _list_hover(int y);
  /// The status line shows the whole name of the selected line while the
  /// keyboard walks a focused list, and the status again otherwise.
  void _show_selected_name();
  std::string _whole_name(const std::string& path) const;
  /// Shows `text` on the status line without making it the status.
  void _draw_status(const std::string& text, const std::string& color);
  bool showing_line_name_ = false;
  std::optional<std::size_t> _line_at(int y);
  bool dnd_hover_ = false, drop_focus_ = false, list_focus_ = false;
  std::optional<std::size_t> drag_from_, drag_gap_;
  int drag_start_y_ = 0;
  /// Shows the list's scroll bar while some lines are out of view.
  void _update_list_scrollbar();
  Measure _measure(const tcl::Obj& font);

  /// The width, in pixels, for the text of a label across the window (the
  /// description, the status line, the footer): the window less the padding
  /// around the label and the label's own border and padding.
  int _text_room(const std::string& label);

  /// A design length (pixels at 96 dpi) on this screen.
  int px(double design) const { return scale.px(design); }
  /// The width for a list line: the drop area less its padding and ring, the
  /// list's padding, the scroll bar with its own padding, and a margin.
  int _list_text_width() const;

  static constexpr int SCROLLBAR_W = 10;
  /// The longest success message (a long name aside) needs two lines.
  static constexpr int STATUS_LINES = 2;

  // Last, so that they go first: no Tcl event reaches a half-destroyed application.
  std::vector<tcl::CommandHandle> commands_;
};

}  // namespace sheafly
