// Run: the request rules, the worker thread and the outcome.
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "operations/memory/large_buffer.h"
#include "operations/tasks.h"
#include "sheafly_app.h"

namespace sheafly {
namespace {

const char* const RUN_TEXT = "▶  実行する";
const char* const BUSY_TEXT = "⏳  処理中…";

}  // namespace

void SheaflyApp::_execute() {
  if (processing) return;
  if (auto warning = request_warning(current_mode, files.size())) {
    _set_status(*warning, C_ORANGE);
    return;
  }
  // No worker starts before every listed file's password is known; the rule
  // is asked again then, as Cancel takes a file off the list.
  if (_protection_pending()) {
    run_when_checked = true;
    _set_status("🔒  パスワードを確認しています…", C_TEXT_DIM);
    return;
  }
  processing = true;
  run_btn->set_enabled(false);
  run_btn->set_text(BUSY_TEXT);
  clear_btn->set_enabled(false);
  progress->set(0);
  _set_status("処理を開始しています…", C_TEXT_DIM);
  // Detached: closing the window never waits for a task.
  std::thread(_run_task, this, poster, current_mode, files, passwords).detach();
}

void SheaflyApp::_run_task(SheaflyApp* app, std::shared_ptr<tcl::Poster> poster, Mode mode,
                           const std::vector<std::string>& list, const Passwords& secrets) {
  // The window must keep drawing on a busy machine: the task, and the encoder
  // threads it starts (they inherit this), give way to the UI thread.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::function<void()> outcome;
  try {
    // Looked up once, so that the message names the folder the job used.
    const std::string out_dir = get_download_folder();
    std::string msg =
        run_mode(mode, list, [app, poster](double value) { _set_progress_safe(*poster, app, value); },
                 out_dir, secrets)
            .message;
    outcome = [app, msg, home = is_home_folder(out_dir)] { app->_on_success(msg, home); };
  } catch (const std::exception& e) {
    std::string msg = e.what();
    outcome = [app, msg] { app->_on_error(msg); };
  } catch (...) {
    outcome = [app] { app->_on_error("unknown failure"); };
  }
  // The window may sit idle for hours: what the job freed goes back first.
  return_freed_memory();
  poster->post(std::move(outcome));
}

void SheaflyApp::_set_progress_safe(tcl::Poster& poster, SheaflyApp* app, double value) {
  poster.post([app, value] { app->progress->set(std::min(value, 1.0)); });
}

// Both outcomes put the window back into its idle state.
void SheaflyApp::_back_to_idle() {
  processing = false;
  run_btn->set_enabled(true);
  run_btn->set_text(RUN_TEXT);
  clear_btn->set_enabled(true);
}

void SheaflyApp::_on_success(const std::string& msg, bool saved_in_home) {
  _back_to_idle();
  progress->set(1.0);
  progress->set_bar_color(C_GREEN);
  // Without a download folder the results go home, and the message says so.
  _set_status(msg + (saved_in_home ? "  （ホームフォルダに保存しました）"
                                   : "  （ダウンロードフォルダに保存しました）"),
              C_GREEN);
  tcl.after(3000, [this] { progress->set_bar_color(C_ACCENT); });
}

void SheaflyApp::_on_error(const std::string& msg) {
  _back_to_idle();
  progress->set(0);
  _set_status("❌  エラー: " + msg, C_RED);
}

}  // namespace sheafly
