// Sheafly: merge, split and compress PDF files in a small desktop window.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "operations/memory/large_buffer.h"
#include "operations/output/output_file.h"
#include "sheafly_app.h"
#include "sheafly_version.h"

namespace {

const char* const USAGE =
    "usage: sheafly [--mode merge|split|compress] [--] [FILE.pdf...]\n"
    "       sheafly --help | --version\n"
    "\n"
    "Opens the window that merges, splits and compresses PDF files, with the\n"
    "given files in its list. --mode chooses the mode it starts in; without it,\n"
    "one file starts in compress, any other number in merge. The results go\n"
    "into ~/Downloads (else ~/ダウンロード, else the home folder). sheafly-cli\n"
    "does the same from a shell.\n";

int refuse(const std::string& why) {
  std::fprintf(stderr, "sheafly: %s\n%s", why.c_str(), USAGE);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The files a file manager's "Open with" passes, and the mode its actions
  // ask for; --help and --version are answered before anything of the window
  // (or a display) is needed.
  std::vector<std::string> files;
  std::optional<sheafly::Mode> mode;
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
    } else if (arg == "--mode" || arg.rfind("--mode=", 0) == 0) {
      std::string name;
      if (arg != "--mode") name = arg.substr(7);
      else if (i + 1 < argc) name = argv[++i];
      else return refuse("option '--mode' needs a value");
      mode = sheafly::mode_named(name);
      if (!mode) return refuse("unknown mode '" + name + "'");
    } else {
      return refuse("unknown option '" + arg + "'");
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
  app->open_files(files, mode);
  app->run();
  // A task may still be running: remove its half-written output and leave at
  // once, before the worker can touch anything being torn down.
  sheafly::discard_pending_outputs();
  std::fflush(nullptr);
  std::_Exit(0);
}
