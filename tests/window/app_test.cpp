// The window at rest: its look at start, the file list, the modes and the drop
// target's handlers, read back from Tk.
#include "app_fixture.h"
#include "operations/operations.h"

namespace sheafly::test {
namespace {

using Lines = std::vector<std::string>;

// The description as shown, without the line break a narrow font may need.
std::string one_line(std::string text) {
  for (size_t at; (at = text.find("。\n")) != std::string::npos;) text.erase(at + 3, 1);
  return text;
}

TEST_F(AppTest, StartScreen) {
  auto& tcl = app->tcl;
  EXPECT_EQ(tcl.eval({"wm", "title", "."}), "Sheafly");
  EXPECT_EQ(tcl.eval({"wm", "resizable", "."}), "0 0");
  EXPECT_EQ(tcl.eval({"wm", "minsize", "."}), "600 560");
  EXPECT_EQ(tcl.eval({"winfo", "width", "."}), "600");
  EXPECT_EQ(tcl.eval({"winfo", "height", "."}), "560");
  EXPECT_EQ(cget(".", "-background"), C_BG);

  EXPECT_EQ(app->current_mode, MODE_MERGE);
  EXPECT_EQ(one_line(cget(app->mode_desc, "-text")),
            "複数の PDF を 1 つにまとめます。2 つ以上のファイルを追加してください。");
  ASSERT_EQ(app->mode_btns.size(), 3u);
  EXPECT_EQ(app->mode_btns[0].second->text(), "📑  結合");
  EXPECT_EQ(app->mode_btns[1].second->text(), "✂️  分割");
  EXPECT_EQ(app->mode_btns[2].second->text(), "📦  軽量化");
  EXPECT_EQ(app->mode_btns[0].second->fill(), C_ACCENT);
  EXPECT_EQ(app->mode_btns[1].second->fill(), TRANSPARENT);

  EXPECT_EQ(packed_panels(), Lines{app->empty_container});
  EXPECT_EQ(cget(app->drop_icon, "-text"), "📂");
  EXPECT_EQ(cget(app->drop_label, "-text"), "ここに PDF をドロップ");
  EXPECT_EQ(cget(app->drop_sub, "-text"), "またはクリックでファイル選択");
  EXPECT_EQ(cget(app->drop_frame, "-highlightbackground"), C_BORDER);
  EXPECT_EQ(cget(app->drop_frame, "-highlightthickness"), "2");

  EXPECT_EQ(app->progress->get(), 0.0);
  EXPECT_EQ(app->progress->bar_color(), C_ACCENT);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(app->run_btn->text(), "▶  実行する");
  EXPECT_EQ(app->clear_btn->text(), "✕  クリア");
  EXPECT_TRUE(app->run_btn->enabled());
  EXPECT_TRUE(app->clear_btn->enabled());
  EXPECT_EQ(cget(".footer.folder", "-text"), "💾 保存先: " + downloads());
  // Only the drop area grows: the footer ends inside the window, its focus
  // ring (the label's 2-pixel highlight) within the bottom padding.
  int footer_bottom = std::stoi(tcl.eval({"winfo", "y", ".footer"})) +
                      std::stoi(tcl.eval({"winfo", "height", ".footer"}));
  EXPECT_LE(footer_bottom, 560 - 14 + 2);
}

TEST_F(AppTest, SetStatusBlankResetsColour) {
  app->_set_status("x", C_RED);
  EXPECT_EQ(status_colour(), C_RED);
  app->_set_status("");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(status_colour(), C_TEXT_DIM);
}

TEST_F(AppTest, DialogAddsPdfsOnceAndListsThem) {
  std::string a = inputs / "a.pdf", b = inputs / "B.PDF";
  write_bytes(a, "%PDF-" + std::string(1531, 'x'));  // 1.5 KiB
  write_bytes(b, "%PDF-" + std::string(2555, 'y'));  // 2.5 KiB
  std::string odd = make_pdf("日本語 {x} [y] $z;\\ \"q\" %D　全角.pdf");
  std::filesystem::create_directory(inputs / "folder.pdf");
  write_bytes(inputs / "notes.txt", "x");
  write_bytes(inputs / "report.pdf.bak", "x");
  write_bytes(inputs / "page.pdf", "<html>a web page saved as .pdf</html>");
  write_bytes(inputs / "empty.pdf", "");
  // Only existing regular files named *.pdf that readers take for PDFs, as for
  // a drop: a folder, a file gone since the dialog listed it or one that is
  // no PDF would only fail the job later.
  dialog_answer = {a,   b, a, inputs / "notes.txt", inputs / "report.pdf.bak", inputs / "folder.pdf",
                   odd, inputs / "gone.PDF", inputs / "page.pdf", inputs / "empty.pdf"};
  app->_browse_files();

  EXPECT_EQ(dialog_calls, 1);
  EXPECT_EQ(app->files, (Lines{a, b, odd}));
  EXPECT_EQ(packed_panels(), Lines{app->list_frame});
  Lines lines = list_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "   📄  a.pdf   (2 KB)");
  EXPECT_EQ(lines[1], "   📄  B.PDF   (2 KB)");
  EXPECT_EQ(lines[2], "   📄  日本語 {x} [y] $z;\\ \"q\" %D　全角.pdf   (" +
                          format_size(file_size_of(odd)) + ")");
  EXPECT_EQ(cget(app->file_count_label, "-text"),
            "3 ファイル選択中  (" + format_size(1536 + 2560 + file_size_of(odd)) + ")");
  // The text files, the folder, the vanished file and the two that are no
  // PDF were passed over, and the status says so.
  EXPECT_EQ(status(), "3 ファイル準備完了 ・ 6 件は見つからないか PDF ではないため無視しました");
  EXPECT_EQ(status_colour(), C_ORANGE);

  // Cancelling the dialog changes nothing, not even the status line.
  app->_set_status("kept");
  dialog_answer.clear();
  app->_browse_files();
  EXPECT_EQ(status(), "kept");
  EXPECT_EQ(app->files.size(), 3u);

  app->clear_btn->invoke();
  EXPECT_TRUE(app->files.empty());
  EXPECT_EQ(packed_panels(), Lines{app->empty_container});
  EXPECT_EQ(status(), "");
}

TEST_F(AppTest, ListTotalIsTheSumRoundedOnce) {
  // Each 1.5 KB file shows as 2 KB; their sum, 4.5 KB, shows as 4 KB (6 KB
  // would be the three rounded sizes added up).
  Lines paths, lines;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    paths.push_back(inputs / name);
    write_bytes(paths.back(), "%PDF-" + std::string(1531, 'x'));
    lines.push_back(std::string("   📄  ") + name + "   (2 KB)");
  }
  dialog_answer = paths;
  app->_browse_files();
  EXPECT_EQ(list_lines(), lines);
  EXPECT_EQ(cget(app->file_count_label, "-text"), "3 ファイル選択中  (4 KB)");
}

TEST_F(AppTest, ClicksOpenTheDialogOnlyFromThePrompt) {
  auto click = [&](const std::string& w) {
    app->tcl.call({"event", "generate", w, "<Button-1>", "-x", 5, "-y", 5});
    app->tcl.call({"update"});
  };
  for (const auto& w : {app->drop_frame, app->empty_container, app->drop_icon, app->drop_label,
                        app->drop_sub})
    click(w);
  EXPECT_EQ(dialog_calls, 5);
  dialog_answer = {make_pdf("a.pdf")};
  click(app->drop_label);
  for (const auto& w : {app->list_frame, app->listbox, app->file_count_label}) click(w);
  EXPECT_EQ(dialog_calls, 6);
}

TEST_F(AppTest, ModeSwitchShowsModeAndEmptiesList) {
  dialog_answer = {make_pdf("a.pdf")};
  app->_browse_files();
  app->progress->set(0.5);
  auto& [split_mode, split_btn] = app->mode_btns[1];
  split_btn->invoke();
  EXPECT_EQ(app->current_mode, MODE_SPLIT);
  EXPECT_EQ(one_line(cget(app->mode_desc, "-text")), "1 つの PDF を 1 ページずつ分割します。");
  EXPECT_EQ(split_btn->fill(), C_ACCENT);
  EXPECT_EQ(split_btn->hover(), C_ACCENT_HI);
  EXPECT_EQ(app->mode_btns[0].second->fill(), TRANSPARENT);
  EXPECT_EQ(app->mode_btns[0].second->hover(), C_SURFACE_ALT);
  EXPECT_TRUE(app->files.empty());
  EXPECT_EQ(app->progress->get(), 0.0);
  EXPECT_EQ(status(), "");

  // A click on the selected mode keeps the list, its status and the bar.
  app->_browse_files();
  ASSERT_EQ(app->files.size(), 1u);
  app->progress->set(0.5);
  split_btn->invoke();
  EXPECT_EQ(app->files.size(), 1u);
  EXPECT_EQ(list_lines().size(), 1u);
  EXPECT_EQ(status(), "1 ファイル準備完了");
  EXPECT_EQ(app->progress->get(), 0.5);
  EXPECT_EQ(split_btn->fill(), C_ACCENT);

  app->_set_mode(MODE_COMPRESS);
  EXPECT_EQ(one_line(cget(app->mode_desc, "-text")), "PDF を軽量化します。画像を再圧縮してサイズを削減します。");
}

TEST_F(AppTest, HoverAndDisabledLook) {
  RoundedButton& run = *app->run_btn;
  app->tcl.call({"event", "generate", run.path(), "<Enter>"});
  app->tcl.call({"update"});
  EXPECT_EQ(run.drawn_fill(), C_RUN_HOVER);
  run.set_enabled(false);
  EXPECT_EQ(run.drawn_fill(), C_RUN);  // a disabled button ignores hover
  EXPECT_NE(app->tcl.eval({run.path(), "itemcget", "label", "-fill"}), C_RUN_TEXT);
  run.set_enabled(true);
  EXPECT_EQ(app->tcl.eval({run.path(), "itemcget", "label", "-fill"}), C_RUN_TEXT);
}

TEST_F(AppTest, DropHandlers) {
  app->_on_dnd_enter();
  EXPECT_EQ(cget(app->drop_frame, "-highlightbackground"), C_BORDER_HI);
  app->_on_dnd_leave();
  EXPECT_EQ(cget(app->drop_frame, "-highlightbackground"), C_BORDER);

  std::string a = make_pdf("a.pdf"), spaced = make_pdf("my file.pdf");
  std::string emoji = make_pdf("絵文字😀.pdf");  // outside the BMP: Tcl holds it as surrogates
  app->_on_dnd_enter();
  app->_on_drop(tcl::list_of({a, spaced, inputs / "notes.txt", emoji}).str());
  EXPECT_EQ(cget(app->drop_frame, "-highlightbackground"), C_BORDER);
  EXPECT_EQ(app->files, (Lines{spaced, a, emoji}));  // braced elements come first
  EXPECT_EQ(list_lines()[2], "   📄  絵文字😀.pdf   (" + format_size(file_size_of(emoji)) + ")");
  EXPECT_EQ(status(), "3 ファイル準備完了 ・ 1 件は見つからないか PDF ではないため無視しました");

  // Nothing new: only a redraw, which rewrites the status line.
  app->_set_status("old", C_RED);
  app->_on_drop(tcl::list_of({a, inputs.path()}).str());
  EXPECT_EQ(app->files.size(), 3u);
  EXPECT_EQ(status(), "3 ファイル準備完了");
}

TEST_F(AppTest, DropBindingsAreOneLineCalls) {
  ASSERT_TRUE(app->DND_AVAILABLE);
  EXPECT_EQ(app->tcl.eval({"bind", app->drop_frame, "<<Drop>>"}), "::sheafly::on_drop %D");
  EXPECT_EQ(app->tcl.eval({"bind", app->drop_frame, "<<DropEnter>>"}), "::sheafly::dnd_enter");
  EXPECT_EQ(app->tcl.eval({"bind", app->drop_frame, "<<DropLeave>>"}), "::sheafly::dnd_leave");
}

class NoDndTest : public AppTest {
  bool load_dnd() const override { return false; }
};

TEST_F(NoDndTest, PromptAsksForAClickAndNothingIsRegistered) {
  EXPECT_FALSE(app->DND_AVAILABLE);
  EXPECT_EQ(cget(app->drop_label, "-text"), "クリックして PDF を選択");
  EXPECT_EQ(cget(app->drop_sub, "-text"), "またはクリックでファイル選択");
  EXPECT_EQ(app->tcl.eval({"bind", app->drop_frame, "<<Drop>>"}), "");
}

// A Tcl command that calls back into a widget goes with the widget: an event
// that comes later finds no command rather than a destroyed object.
TEST(TkLayer, WidgetCommandsGoWithTheirWidgets) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  tcl::Interp tcl;
  const Lines commands = {"::sheafly::kit::.b", "::sheafly::kit::.p", "::sheafly::tip::b"};
  {
    RoundedButton button(tcl, ".b", "#000000", ButtonStyle{});
    RoundedProgressBar bar(tcl, ".p", "#000000", ProgressStyle{});
    Tooltip tip(tcl, ".b", "TkDefaultFont", TooltipStyle{"#000000", "#000000", "#ffffff"});
    for (const auto& name : commands) EXPECT_EQ(tcl.eval({"info", "commands", name}), name);
  }
  for (const auto& name : commands) EXPECT_EQ(tcl.eval({"info", "commands", name}), "") << name;
  EXPECT_THROW(tcl.call({"::sheafly::kit::.b", "button-1"}), tcl::TclError);
}

// An idle handler or a timer has no caller to hand a failure to: it is
// written to stderr and the event loop goes on. Before, the progress bar's
// redraw threw through Tcl's C frames when its image was gone.
TEST(TkLayer, CallbacksWithoutACallerReportTheirFailures) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  tcl::Interp tcl;
  RoundedProgressBar bar(tcl, ".p", "#000000", ProgressStyle{});
  const std::string item = tcl.eval({".p", "find", "withtag", "all"});
  tcl.call({"image", "delete", tcl.eval({".p", "itemcget", item.substr(0, item.find(' ')), "-image"})});
  testing::internal::CaptureStderr();
  bar.set(0.5);  // redrawn when idle, into an image that is gone
  tcl.after(0, [] { throw std::runtime_error("late"); });
  for (int i = 0; i < 50; ++i) tcl.drain();
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("drawing the progress bar failed: "), std::string::npos) << reported;
  EXPECT_NE(reported.find("a timer failed: late"), std::string::npos) << reported;
  EXPECT_EQ(tcl.eval({"expr", "1 + 1"}), "2") << "the interpreter lives on";
}

}  // namespace
}  // namespace sheafly::test
