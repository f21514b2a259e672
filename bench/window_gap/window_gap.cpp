// window-gap HOME MODE FILE...: runs one job in the real window and reports the
// longest gap between two ticks of a 2 ms event-loop timer while it runs.
// The window is the product's own SheaflyApp, in this process, with HOME as
// its home folder (outputs go to HOME/Downloads): FILE... are dropped on it,
// MODE (merge, split or compress) is picked with its button, Run is pressed,
// and the loop turns until the status line tells the outcome.
#include <tk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/memory/large_buffer.h"
#include "operations/output/output_file.h"
#include "sheafly_app.h"

namespace {

// The ticker lives in the window's interpreter, as any timer of the window would.
const char* const TICKER = R"(
  proc ::bench_tick {} {
    set now [clock microseconds]
    set gap [expr {$now - $::bench_last}]
    if {$gap > $::bench_max} { set ::bench_max $gap }
    set ::bench_last $now
    incr ::bench_ticks
    after 2 ::bench_tick
  }
  proc ::bench_reset {} {
    set ::bench_last [clock microseconds]
    set ::bench_max 0
    set ::bench_ticks 0
  }
  ::bench_reset
  ::bench_tick
)";

using Clock = std::chrono::steady_clock;

void turn_loop_for(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) Tcl_DoOneEvent(0);
}

bool finished(const std::string& status) {
  return status.find("保存しました") != std::string::npos || status.rfind("❌", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: window-gap HOME MODE FILE...\n", stderr);
    return 2;
  }
  const std::string home = argv[1], mode = argv[2];
  const std::vector<std::string> files(argv + 3, argv + argc);
  std::filesystem::create_directories(std::filesystem::path(home) / "Downloads");
  setenv("HOME", home.c_str(), 1);

  sheafly::keep_freed_memory();  // as the program does
  try {
    sheafly::SheaflyApp app;
    app.tcl.call({"update"});
    app.tcl.script(TICKER);
    app.tcl.call({"::sheafly::kit::.selector.inner." + mode, "button-1"});
    app.tcl.call({"::sheafly::on_drop", sheafly::tcl::list_of(files)});
    turn_loop_for(0.3);

    const auto start = Clock::now();
    app.tcl.call({"::bench_reset"});
    app.tcl.call({"::sheafly::kit::.buttons.run", "button-1"});
    while (!finished(app.status_text)) {
      Tcl_DoOneEvent(0);
      if (Clock::now() - start > std::chrono::minutes(15)) {
        std::fputs("window-gap: no outcome after 15 minutes\n", stderr);
        sheafly::discard_pending_outputs();
        std::_Exit(1);
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double gap_ms = std::stod(app.tcl.eval({"set", "::bench_max"})) / 1000.0;
    const int ticks = std::stoi(app.tcl.eval({"set", "::bench_ticks"}));
    std::string status = app.status_text;
    for (char& c : status)
      if (c == '\n') c = ' ';
    std::printf("mode=%s max_gap_ms=%.1f ticks=%d seconds=%.2f status=%s\n", mode.c_str(), gap_ms,
                ticks, seconds, status.c_str());
    std::fflush(stdout);
    std::_Exit(status.rfind("❌", 0) == 0 ? 1 : 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window-gap: %s\n", e.what());
    return 1;
  }
}
