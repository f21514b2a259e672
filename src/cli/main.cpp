// sheafly-cli: the window's three jobs from a shell, for scripts and benchmarks.
// On success the one line on stdout is the result's absolute path; the message
// for a person goes to stderr.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/arguments.h"
#include "cli/password_input.h"
#include "operations/input/input_file.h"
#include "operations/memory/large_buffer.h"
#include "operations/output/output_file.h"
#include "operations/tasks.h"
#include "sheafly_version.h"

namespace {

// A one-line bar with what the job is doing, redrawn in place (the rest of
// the line cleared); only when stderr is a terminal.
void draw_progress(const sheafly::Progress& progress) {
  constexpr int WIDTH = 20;
  const double fraction = std::min(progress.fraction, 1.0);
  const int filled = static_cast<int>(fraction * WIDTH);
  std::string bar(filled, '#');
  bar.resize(WIDTH, '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %s\x1b[K", bar.c_str(), static_cast<int>(fraction * 100),
               sheafly::progress_text(progress).c_str());
  std::fflush(stderr);
}

// Ctrl-C or a kill. The signals are blocked in every thread and taken by one
// thread of their own, where removing files is safe (no signal handler).
// While a job runs, the first one stops it: the job leaves nothing behind and
// main() exits with 128 + the signal. Should the job not end within
// STOP_GRACE (a long stretch inside a library, which cannot be interrupted),
// or a second signal come, its temporary files go and the program leaves at
// once; so it does before a job starts (at the password prompt).
constexpr int STOP_GRACE_SECONDS = 3;
sheafly::StopToken job_stop;
std::atomic<bool> job_running{false};
std::atomic<int> stop_signal{0};

void stop_on_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    stop_signal = sig;
    if (job_running) {
      job_stop.request();
      const timespec grace{STOP_GRACE_SECONDS, 0};
      while (sigtimedwait(&signals, nullptr, &grace) < 0 && errno == EINTR) {
      }
    }
    sheafly::discard_pending_outputs();
    _exit(128 + sig);
  }).detach();
}

// `path` from the root, without "." steps; symbolic links are kept as named.
std::string absolute_path(const std::string& path) {
  std::filesystem::path clean;
  for (const auto& part : std::filesystem::absolute(path))
    if (part != "." && !part.empty()) clean /= part;
  return clean.string();
}

}  // namespace

int main(int argc, char** argv) {
  using sheafly::cli::Request;
  Request request;
  try {
    request = sheafly::cli::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const sheafly::cli::UsageError& e) {
    std::cerr << "sheafly-cli: " << e.what() << "\n" << sheafly::cli::USAGE;
    return 2;
  }
  if (request.action == Request::Action::help) {
    std::cout << sheafly::cli::USAGE;
    return 0;
  }
  if (request.action == Request::Action::version) {
    std::cout << "sheafly-cli " SHEAFLY_VERSION "\n";
    return 0;
  }
  if (auto warning = sheafly::request_warning(request.mode, request.files.size())) {
    std::cerr << *warning << "\n";
    return 2;
  }
  // A file that is not there or is no PDF is refused before any work.
  for (const std::string& file : request.files) {
    try {
      sheafly::check_pdf_header(file);
    } catch (const sheafly::InputError& e) {
      std::cerr << "❌  エラー: " << e.what() << "\n";
      return 2;
    }
  }

  sheafly::keep_freed_memory();
  stop_on_signals();
  const bool show_progress = isatty(STDERR_FILENO);
  sheafly::ProgressCallback progress;
  if (show_progress) progress = draw_progress;
  try {
    std::optional<sheafly::Password> given;
    if (!request.password_file.empty()) given = sheafly::cli::read_password_file(request.password_file);
    const sheafly::Passwords passwords = sheafly::cli::passwords_for(request.files, given);
    given.reset();
    const std::string out_dir = request.out_dir.empty() ? sheafly::get_download_folder() : request.out_dir;
    job_running = true;
    const sheafly::JobResult result =
        sheafly::run_mode(request.mode, request.files, progress, out_dir, passwords, &job_stop);
    job_running = false;
    if (show_progress) std::fputs("\n", stderr);
    std::cerr << result.message << "\n";
    std::cout << absolute_path(result.output) << "\n" << std::flush;
    if (std::cout) return 0;
    std::cerr << "sheafly-cli: cannot write to standard output\n";
    return 1;
  } catch (const sheafly::JobStopped&) {
    if (show_progress) std::fputs("\n", stderr);
    std::cerr << sheafly::STOPPED_TEXT << "\n" << std::flush;
    return 128 + stop_signal;
  } catch (const std::exception& e) {
    if (show_progress) std::fputs("\n", stderr);
    std::cerr << "❌  エラー: " << e.what() << "\n";
    return 1;
  }
}
