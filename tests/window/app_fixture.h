// A fresh window per test, with HOME in a temporary folder holding Downloads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sheafly_app.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly::test {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    std::filesystem::create_directory(home / "Downloads");
    setenv("HOME", home.path().c_str(), 1);
    app = std::make_unique<SheaflyApp>(load_dnd());
    app->open_dialog = [this] {
      ++dialog_calls;
      return dialog_answer;
    };
    app->tcl.call({"update"});
  }
  void TearDown() override { app.reset(); }

  virtual bool load_dnd() const { return true; }

  /// Runs events until `done` holds; false after `seconds`.
  bool pump_until(const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!Tcl_DoOneEvent(TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  /// Until the job ends, including one that Run started once the listed
  /// files' protection was known.
  bool wait_idle(double seconds = 30) {
    return pump_until([&] { return !app->processing && !app->run_when_checked; }, seconds);
  }
  /// Until every listed file's protection is known, as it is a moment after
  /// the file is added (the checks run on workers).
  bool wait_checked(double seconds = 20) {
    return pump_until(
        [&] {
          return std::none_of(app->locks.begin(), app->locks.end(),
                              [](const auto& lock) { return lock.second == SheaflyApp::Lock::checking; });
        },
        seconds);
  }

  /// Real key presses or clicks, while the window takes events. xdotool has
  /// been seen to stall on a busy X server: it gets a time limit, and false
  /// says it did not finish.
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "-k", "2", "15", "xdotool"});
    std::atomic<bool> done{false};
    int exit_code = -1;
    std::thread typist([&] {
      exit_code = run(args).exit_code;
      done = true;
    });
    pump_until([&] { return done.load(); }, 30);
    typist.join();
    pump_until([] { return false; }, 0.3);
    return exit_code == 0;
  }

  std::string cget(const std::string& path, const char* option) {
    return app->tcl.eval({path, "cget", option});
  }
  /// The status text as set; shown_status() is what its lines show of it.
  std::string status() { return app->status_text; }
  std::string shown_status() { return cget(app->status_label, "-text"); }
  std::string status_colour() { return cget(app->status_label, "-foreground"); }
  /// The panel packed in the drop area (exactly one).
  std::vector<std::string> packed_panels() {
    return tcl::list_items(app->tcl.raw(), app->tcl.call({"pack", "slaves", app->drop_frame}).get());
  }
  std::vector<std::string> list_lines() {
    return tcl::list_items(app->tcl.raw(), app->tcl.call({app->listbox, "get", 0, "end"}).get());
  }
  std::string downloads() const { return home / "Downloads"; }

  /// A text-only PDF of `pages` pages in the input folder.
  std::string make_pdf(const std::string& name, int pages = 1) {
    std::string path = inputs / name;
    write_pdf(path, text_pdf(pages));
    return path;
  }

  TempDir home, inputs;
  std::unique_ptr<SheaflyApp> app;
  std::vector<std::string> dialog_answer;
  int dialog_calls = 0;
};

}  // namespace sheafly::test
