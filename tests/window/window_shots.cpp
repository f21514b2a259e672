// Screenshots of the window in its main states, for looking at by eye and for
// docs/. Not a test: run it under Xvfb with no window manager, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/window/window_shots docs
// and, for a home folder too long for the footer,
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/window/window_shots DIR long-home
// and, for the file dialog that opens where no desktop portal answers (add
// "-dpi 192" to the screen for a HiDPI one),
//   xvfb-run -a -s "-screen 0 2560x1600x24" build/tests/window/window_shots DIR dialog
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sheafly_app.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

using namespace sheafly;

namespace {

// Redraws (window and idle events) without running the posted reports.
void settle() {
  for (int i = 0; i < 20; ++i) {
    while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void shoot(SheaflyApp& app, const std::string& file, const std::string& over = "") {
  settle();
  // The window and, right of and below it, room for a menu or tooltip; or
  // as far as the window `over` it reaches.
  auto extent = [&](const char* size, const char* offset) {
    int extent = std::stoi(app.tcl.eval({"winfo", size, "."})) + (*size == 'w' ? 60 : 0);
    if (!over.empty())
      extent = std::max(extent, std::stoi(app.tcl.eval({"winfo", offset, over})) +
                                    std::stoi(app.tcl.eval({"winfo", size, over})));
    return std::to_string(extent);
  };
  std::string geometry = extent("width", "rootx") + "x" + extent("height", "rooty") + "+0+0";
  auto r = test::run({"sh", "-c", "xwd -root -silent | convert xwd:- -crop $1 +repage png:\"$0\"",
                      file, geometry});
  std::printf("%s %s\n", r.exit_code == 0 ? "wrote" : "FAILED", file.c_str());
}

template <class Pred>
void pump_until(Pred done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end)
    if (!Tcl_DoOneEvent(TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Run, once the listed files' protection is known, to the job's end.
void run_job(SheaflyApp& app) {
  app._execute();
  pump_until([&] { return !app.processing && !app.run_when_checked; });
}

// A password typed into the dialog and OK pressed.
void type_password(SheaflyApp& app, const std::string& text) {
  app.tcl.call({app.password_dialog + ".entry", "insert", "end", text});
  settle();
  app._password_ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = argc > 1 ? argv[1] : ".";
  test::TempDir scratch, inputs;
  // SHOTS_HOME names a home folder to show in the footer (docs/ shows a tidy one).
  const char* shots_home = std::getenv("SHOTS_HOME");
  std::string home = shots_home ? shots_home : scratch / "you";
  // A second run, with "long-home", shows a home folder too long for the footer.
  bool long_home = argc > 2 && std::string(argv[2]) == "long-home";
  while (long_home && home.size() < 300) home += "/" + std::string(60, 'h') + "_folder";
  std::filesystem::create_directories(home + "/Downloads");
  setenv("HOME", home.c_str(), 1);

  std::vector<std::string> files;
  for (const char* name : {"見積書 2024.pdf", "report {final}.pdf", "契約書　控え📎.pdf"}) {
    files.push_back(inputs / name);
    test::write_pdf(files.back(), test::text_pdf(40));
  }

  SheaflyApp app;
  app.tcl.call({"update"});
  if (long_home) {
    app.open_dialog = [&] { return files; };
    app._browse_files();
    app.tcl.call({"event", "generate", ".footer.folder", "<Enter>"});
    shoot(app, out + "/shot-long-footer.png");
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (argc > 2 && std::string(argv[2]) == "dialog") {
    // No session bus, so no portal: Tk's dialog, in the folder last chosen
    // from, two names selected and then one of them again.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    app.last_chosen_folder = inputs.path();
    const std::string dialog = ".__tk_filedialog", icons = dialog + ".contents.icons";
    std::function<void()> look = [&] {
      if (app.tcl.eval({"winfo", "exists", dialog}) != "1" ||
          app.tcl.eval({"winfo", "ismapped", dialog}) != "1") {
        app.tcl.after(50, look);
        return;
      }
      shoot(app, out + "/shot-dialog.png", dialog);
      app.tcl.call({icons, "selection", "set", 0, 1});
      app.tcl.call({icons, "selection", "clear", 0, "end"});
      app.tcl.call({icons, "selection", "set", 1});
      shoot(app, out + "/shot-dialog-selected.png", dialog);
      // A name that is not there: the dialog's message box, then Cancel.
      const std::string entry = dialog + ".contents.f2.ent", box = dialog + ".__tk__messagebox";
      app.tcl.call({entry, "delete", 0, "end"});
      app.tcl.call({entry, "insert", 0, "見つからない.pdf"});
      app.tcl.after(300, [&, box] {
        shoot(app, out + "/shot-dialog-message.png", box);
        app.tcl.call({"set", "::tk::Priv(button)", "ok"});
      });
      app.tcl.call({"::tk::dialog::file::OkCmd", dialog});
      app.tcl.call({"set", "::tk::Priv(selectFilePath)", ""});
    };
    app.tcl.after(50, look);
    app._browse_files();
    pump_until([&] { return !app.choosing; });
    std::fflush(stdout);
    std::_Exit(0);
  }
  shoot(app, out + "/screenshot.png");

  app.open_dialog = [&] { return files; };
  app._browse_files();
  shoot(app, out + "/shot-list.png");

  // The keyboard's focus ring on a mode button, the list and Run; the context
  // menu of a line; a line dragged below the last.
  app.tcl.call({"focus", "-force", "."});
  app.focus_ring->show();
  for (const std::string& w :
       {app.mode_btns[0].second->path(), app.listbox, app.run_btn->path(), std::string(".footer.folder")}) {
    app.tcl.call({"focus", w});
    settle();
    shoot(app, out + "/shot-focus" + w + ".png");
  }
  app.focus_ring->hide();
  auto line_y = [&](int line) {
    auto box = tcl::list_items(app.tcl.raw(), app.tcl.call({app.listbox, "bbox", line}).get());
    return std::stoi(box[1]) + std::stoi(box[3]) / 2;
  };
  int lx = std::stoi(app.tcl.eval({"winfo", "rootx", app.listbox})) + 120;
  int ly = std::stoi(app.tcl.eval({"winfo", "rooty", app.listbox}));
  app._show_list_menu(lx, ly + line_y(1), line_y(1));
  shoot(app, out + "/shot-list-menu.png");
  app.tcl.call({"::tk::MenuUnpost", app.list_menu->path()});
  app._show_list_menu(lx, ly + line_y(2) + 40, line_y(2) + 40);
  shoot(app, out + "/shot-list-menu-empty.png");
  app.tcl.call({"::tk::MenuUnpost", app.list_menu->path()});
  app.tcl.call({"event", "generate", app.listbox, "<ButtonPress-1>", "-x", 30, "-y", line_y(0)});
  for (int i = 1; i <= 4; ++i)
    app.tcl.call({"event", "generate", app.listbox, "<B1-Motion>", "-x", 30, "-y",
                  line_y(0) + (line_y(2) + 6 - line_y(0)) * i / 4});
  shoot(app, out + "/shot-drag.png");
  app.tcl.call({"event", "generate", app.listbox, "<ButtonRelease-1>", "-x", 30, "-y", line_y(2) + 6});
  shoot(app, out + "/shot-dragged.png");

  // Running: caught half-way by handling the posted reports one by one.
  app._execute();
  pump_until([&] { return (app.progress->get() >= 0.6 || !app.processing) && !app.run_when_checked; });
  shoot(app, out + "/shot-running.png");
  pump_until([&] { return !app.processing; });
  shoot(app, out + "/shot-success.png");

  // A long job followed and stopped: what it is doing, the stop button,
  // then the stopped job.
  app._set_mode(MODE_COMPRESS);
  const std::string photos = inputs / "写真集.pdf";
  test::write_pdf(photos, test::photo_pages(200, 640, 480));
  app.open_dialog = [&] { return std::vector<std::string>{photos}; };
  app._browse_files();
  pump_until([&] { return app.locks.count(photos) && app.locks.at(photos) != SheaflyApp::Lock::checking; });
  app._execute();
  pump_until([&] { return !app.processing || app.status_text.rfind("画像を再圧縮", 0) == 0; });
  shoot(app, out + "/shot-progress.png");
  app._stop_task();
  shoot(app, out + "/shot-stopping.png");
  pump_until([&] { return !app.processing; });
  shoot(app, out + "/shot-stopped.png");

  app._set_mode(MODE_SPLIT);
  // A file removed after it was listed.
  const std::string gone = inputs / "消えた書類.pdf";
  test::write_pdf(gone, test::text_pdf(1));
  app.open_dialog = [&] { return std::vector<std::string>{gone}; };
  app._browse_files();
  std::filesystem::remove(gone);
  run_job(app);
  shoot(app, out + "/shot-error.png");

  // A PDF neither library can read, and a web page saved as .pdf, skipped when added.
  const std::string broken = inputs / "壊れた見積書.pdf";
  test::write_bytes(broken, "%PDF-1.7\nnothing but a header\n");
  const std::string page = inputs / "ダウンロードしたページ.pdf";
  test::write_bytes(page, "<html><body>not a PDF</body></html>\n");
  app.open_dialog = [&] { return std::vector<std::string>{broken, page}; };
  app._clear_files();
  app._browse_files();
  shoot(app, out + "/shot-skipped.png");
  run_job(app);
  shoot(app, out + "/shot-damaged.png");

  app._set_mode(MODE_COMPRESS);
  app._execute();
  shoot(app, out + "/shot-warning.png");

  app.open_dialog = [&] { return std::vector<std::string>{files[2]}; };
  app._browse_files();
  run_job(app);
  shoot(app, out + "/shot-compressed.png");

  // Long texts: a split with a long name, a long error with its tooltip, and
  // a list longer than the drop area with a very long name in it.
  std::string long_input = inputs / "2024年度 第3四半期 営業報告書 最終版 (社外秘).pdf";
  test::write_pdf(long_input, test::text_pdf(3));
  app._set_mode(MODE_SPLIT);
  app.open_dialog = [&] { return std::vector<std::string>{long_input}; };
  app._browse_files();
  run_job(app);
  shoot(app, out + "/shot-split.png");

  app._on_error("cannot open file '" +
                inputs / "とても長い名前のフォルダ/さらに長い名前のフォルダ/2024年度 営業報告書.pdf" +
                "': No such file or directory\nsecond line\nthird line");
  app.tcl.call({"event", "generate", app.status_label, "<Enter>"});
  shoot(app, out + "/shot-long-error.png");
  app.tcl.call({"event", "generate", app.status_label, "<Leave>"});

  // A protected file: the dialog, a wrong password, its line once unlocked.
  const std::string plain = inputs / "plain.pdf";
  const std::string locked = inputs / "給与明細 2024年12月.pdf";
  test::write_pdf(plain, test::text_pdf(2));
  test::run({"qpdf", "--encrypt", "right", "owner", "256", "--", plain, locked});
  app._clear_files();
  app.open_dialog = [&] { return std::vector<std::string>{files[0], locked}; };
  app._browse_files();
  pump_until([&] {
    return app.tcl.eval({"winfo", "exists", app.password_dialog}) == "1" &&
           app.tcl.eval({"winfo", "ismapped", app.password_dialog}) == "1";
  });
  shoot(app, out + "/shot-password.png");
  app.tcl.call({app.password_dialog + ".entry", "insert", "end", "secret"});
  shoot(app, out + "/shot-password-typed.png");
  app.tcl.call({app.password_dialog + ".entry", "delete", 0, "end"});
  type_password(app, "wrong");
  pump_until([&] { return !app.tcl.eval({app.password_dialog + ".error", "cget", "-text"}).empty(); });
  shoot(app, out + "/shot-password-wrong.png");
  type_password(app, "right");
  pump_until([&] { return app.tcl.eval({"winfo", "exists", app.password_dialog}) == "0"; });
  shoot(app, out + "/shot-password-list.png");

  // Two more protected files, both dialogs cancelled.
  const std::string locked2 = inputs / "源泉徴収票 2024.pdf", locked3 = inputs / "賞与明細 2024年冬.pdf";
  for (const std::string& path : {locked2, locked3})
    test::run({"qpdf", "--encrypt", "right", "owner", "256", "--", plain, path});
  app.open_dialog = [&] { return std::vector<std::string>{locked2, locked3}; };
  app._browse_files();
  for (const std::string& path : {locked2, locked3}) {
    pump_until([&] {
      return app.asking == path && app.tcl.eval({"winfo", "exists", app.password_dialog}) == "1" &&
             app.tcl.eval({"winfo", "ismapped", app.password_dialog}) == "1";
    });
    app._password_cancel();
  }
  shoot(app, out + "/shot-password-cancelled.png");

  app._set_mode(MODE_MERGE);
  std::vector<std::string> many;
  std::string long_name;
  while (long_name.size() < 196) long_name += "annual report of the year ";
  long_name.resize(196);
  many.push_back(inputs / (long_name + ".pdf"));
  for (int i = 1; i < 14; ++i) many.push_back(inputs / ("file " + std::to_string(i) + ".pdf"));
  for (const auto& path : many) test::write_pdf(path, test::text_pdf(1));
  app.open_dialog = [&] { return many; };
  app._browse_files();
  shoot(app, out + "/shot-long-list.png");
  // The shortened name whole: under the pointer, and by keys on the status line.
  app.tcl.call({"event", "generate", app.listbox, "<Enter>", "-x", 30, "-y", line_y(0)});
  app.tcl.call({"event", "generate", app.listbox, "<Motion>", "-x", 30, "-y", line_y(0)});
  shoot(app, out + "/shot-long-name-tip.png");
  app.tcl.call({"event", "generate", app.listbox, "<Leave>"});
  app.tcl.call({"focus", "-force", app.listbox});
  settle();
  app.focus_ring->show();
  app._select_line(0);
  shoot(app, out + "/shot-long-name-status.png");
  // The footer's hint.
  app.tcl.call({"event", "generate", ".footer.folder", "<Enter>"});
  shoot(app, out + "/shot-footer-tip.png");
  std::fflush(stdout);
  std::_Exit(0);
}
