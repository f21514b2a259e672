// Sheafly: merge, split and compress PDF files in a small desktop window.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "operations/memory/large_buffer.h"
#include "operations/output/output_file.h"
#include "sheafly_app.h"

int main(int argc, char** argv) {
  sheafly::keep_freed_memory();  // given back after each job
  sheafly::SheaflyApp* app = nullptr;
  try {
    // Never destroyed: the program leaves with _Exit below.
    app = new sheafly::SheaflyApp();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sheafly: %s\n", e.what());
    return 1;
  }
  // The files a file manager's "Open with" passes.
  app->open_files(std::vector<std::string>(argv + 1, argv + argc));
  app->run();
  // A task may still be running: remove its half-written output and leave at
  // once, before the worker can touch anything being torn down.
  sheafly::discard_pending_outputs();
  std::fflush(nullptr);
  std::_Exit(0);
}
