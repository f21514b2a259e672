// Sheafly: merge, split and compress PDF files in a small desktop window.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "operations/memory/large_buffer.h"
#include "operations/output/output_file.h"
#include "sheafly_app.h"
#include "sheafly_version.h"

namespace {

const char* const USAGE =
    "usage: sheafly [--] [FILE.pdf...]\n"
    "       sheafly --help | --version\n"
    "\n"
    "Opens the window that merges, splits and compresses PDF files, with the\n"
    "given files in its list. The results go into ~/Downloads (else\n"
    "~/ダウンロード, else the home folder). sheafly-cli does the same from a shell.\n";

}  // namespace

int main(int argc, char** argv) {
  // The files a file manager's "Open with" passes; --help and --version are
  // answered before anything of the window (or a display) is needed.
  std::vector<std::string> files;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("sheafly " SHEAFLY_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "sheafly: unknown option '%s'\n%s", arg.c_str(), USAGE);
      return 2;
    }
  }

  sheafly::keep_freed_memory();  // given back after each job
  sheafly::SheaflyApp* app = nullptr;
  try {
    // Never destroyed: the program leaves with _Exit below.
    app = new sheafly::SheaflyApp();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sheafly: %s\n", e.what());
    return 1;
  }
  app->open_files(files);
  app->run();
  // A task may still be running: remove its half-written output and leave at
  // once, before the worker can touch anything being torn down.
  sheafly::discard_pending_outputs();
  std::fflush(nullptr);
  std::_Exit(0);
}
