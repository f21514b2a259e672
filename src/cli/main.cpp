// sheafly-cli: the window's three jobs from a shell, for scripts and benchmarks.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/password_input.h"
#include "operations/memory/large_buffer.h"
#include "operations/output/output_file.h"
#include "operations/tasks.h"

namespace {

const char* const USAGE =
    "usage: sheafly-cli merge A.pdf B.pdf... [--out-dir DIR] [--password-file FILE]\n"
    "       sheafly-cli split F.pdf [--out-dir DIR] [--password-file FILE]\n"
    "       sheafly-cli compress F.pdf [--out-dir DIR] [--password-file FILE]\n"
    "\n"
    "Merges, splits or compresses PDF files. Outputs go into DIR, by default\n"
    "~/Downloads (else ~/ダウンロード, else the home folder), under names that\n"
    "never replace an existing file.\n"
    "\n"
    "A protected input opens with the first line of FILE (- for standard input);\n"
    "without it, on a terminal, its password is asked for. Outputs keep the\n"
    "protection of their input.\n";

// A one-line bar, redrawn in place; only when stderr is a terminal.
void draw_progress(double fraction) {
  constexpr int WIDTH = 30;
  const int filled = static_cast<int>(std::min(fraction, 1.0) * WIDTH);
  std::string bar(filled, '#');
  bar.resize(WIDTH, '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(std::min(fraction, 1.0) * 100));
  std::fflush(stderr);
}

// Ctrl-C or a kill while a file is being written: the hidden temporary file
// goes with the program. The signals are blocked in every thread and taken by
// one thread of their own, where removing files is safe (no signal handler).
void remove_outputs_on_interrupt() {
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
    sheafly::discard_pending_outputs();
    _exit(128 + sig);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  sheafly::keep_freed_memory();
  remove_outputs_on_interrupt();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string command;
  std::string out_dir;
  std::optional<std::string> password_file;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--out-dir") {
      if (i + 1 == args.size()) {
        std::fputs(USAGE, stderr);
        return 2;
      }
      out_dir = args[++i];
    } else if (arg.rfind("--out-dir=", 0) == 0) {
      out_dir = arg.substr(10);
    } else if (arg == "--password-file") {
      if (i + 1 == args.size()) {
        std::fputs(USAGE, stderr);
        return 2;
      }
      password_file = args[++i];
    } else if (arg.rfind("--password-file=", 0) == 0) {
      password_file = arg.substr(16);
    } else if (arg == "--") {
      files.insert(files.end(), args.begin() + i + 1, args.end());
      break;
    } else if (command.empty()) {
      command = arg;
    } else {
      files.push_back(arg);
    }
  }

  sheafly::Mode mode;
  if (command == "merge") mode = sheafly::MODE_MERGE;
  else if (command == "split") mode = sheafly::MODE_SPLIT;
  else if (command == "compress") mode = sheafly::MODE_COMPRESS;
  else {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (auto warning = sheafly::request_warning(mode, files.size())) {
    std::cerr << *warning << "\n";
    return 2;
  }

  const bool show_progress = isatty(STDERR_FILENO);
  sheafly::ProgressCallback progress;
  if (show_progress) progress = draw_progress;
  try {
    std::optional<sheafly::Password> given;
    if (password_file) given = sheafly::cli::read_password_file(*password_file);
    const sheafly::Passwords passwords = sheafly::cli::passwords_for(files, given);
    given.reset();
    if (out_dir.empty()) out_dir = sheafly::get_download_folder();
    const std::string message = sheafly::run_mode(mode, files, progress, out_dir, passwords);
    if (show_progress) std::fputs("\n", stderr);
    std::cout << message << "\n";
    return 0;
  } catch (const std::exception& e) {
    if (show_progress) std::fputs("\n", stderr);
    std::cerr << "❌  エラー: " << e.what() << "\n";
    return 1;
  }
}
