// Run: the request rules, the worker thread and the outcome.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "operations/memory/large_buffer.h"
#include "operations/tasks.h"
#include "sheafly_app.h"

namespace sheafly {
namespace {

const char* const RUN_TEXT = "▶  実行する";
const char* const STOP_TEXT = "⏹  中止";
const char* const STOPPING_TEXT = "⏹  中止しています…";
// What the job is doing shows from this long after Run, then at most every
// PROGRESS_TEXT_MS: short jobs never flicker, and counts stay readable.
constexpr int PROGRESS_TEXT_AFTER_MS = 2000;
constexpr int PROGRESS_TEXT_MS = 250;
// The stop button takes no press this soon after Run: the second click of a
// double click on Run would stop the job it just started.
constexpr auto STOP_ARMED_AFTER = std::chrono::milliseconds(500);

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
  // Run becomes the stop button, in the same place and size.
  run_btn->set_text(STOP_TEXT);
  clear_btn->set_enabled(false);
  progress->set(0);
  job_progress = Progress{};
  job_stop = std::make_shared<StopToken>();
  job_started = std::chrono::steady_clock::now();
  _set_status(progress_text(job_progress), C_TEXT_DIM);
  status_follows_job = true;
  tcl.after(PROGRESS_TEXT_AFTER_MS, [this, serial = ++job_serial] { _show_job_progress(serial); });
  // Detached: closing the window never waits for a task.
  std::thread(_run_task, this, poster, current_mode, files, passwords, job_stop).detach();
}

void SheaflyApp::_run_or_stop() {
  if (!processing) {
    _execute();
    return;
  }
  if (std::chrono::steady_clock::now() - job_started >= STOP_ARMED_AFTER) _stop_task();
}

void SheaflyApp::_stop_task() {
  if (!processing || !job_stop || job_stop->requested()) return;
  // The worker sees the flag at its next check; the window never waits for it.
  job_stop->request();
  run_btn->set_enabled(false);
  _set_status(STOPPING_TEXT, C_TEXT_DIM);
}

// The latest report, as posted, while the status line is the job's own: a
// drop or a mode switch meanwhile keeps its text.
void SheaflyApp::_show_job_progress(int serial) {
  if (!processing || serial != job_serial) return;
  if (!job_stop->requested() && (status_follows_job || status_text.empty())) {
    const std::string text = progress_text(job_progress);
    if (text != status_text) _set_status(text, C_TEXT_DIM);
    status_follows_job = true;
  }
  tcl.after(PROGRESS_TEXT_MS, [this, serial] { _show_job_progress(serial); });
}

void SheaflyApp::_run_task(SheaflyApp* app, std::shared_ptr<tcl::Poster> poster, Mode mode,
                           const std::vector<std::string>& list, const Passwords& secrets,
                           std::shared_ptr<const StopToken> stop) {
  // The window must keep drawing on a busy machine: the task, and the encoder
  // threads it starts (they inherit this), give way to the UI thread.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::function<void()> outcome;
  try {
    // Looked up once, so that the message names the folder the job used.
    const std::string out_dir = get_download_folder();
    std::string msg =
        run_mode(mode, list, [app, poster](const Progress& report) { _set_progress_safe(*poster, app, report); },
                 out_dir, secrets, stop.get())
            .message;
    outcome = [app, msg, home = is_home_folder(out_dir)] { app->_on_success(msg, home); };
  } catch (const JobStopped&) {
    outcome = [app] { app->_on_stopped(); };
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

void SheaflyApp::_set_progress_safe(tcl::Poster& poster, SheaflyApp* app, const Progress& report) {
  poster.post([app, report] {
    app->progress->set(std::min(report.fraction, 1.0));
    app->job_progress = report;
  });
}

// Every outcome puts the window back into its idle state.
void SheaflyApp::_back_to_idle() {
  processing = false;
  job_stop.reset();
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

void SheaflyApp::_on_stopped() {
  _back_to_idle();
  progress->set(0);
  _set_status(STOPPED_TEXT, C_ORANGE);
}

}  // namespace sheafly
