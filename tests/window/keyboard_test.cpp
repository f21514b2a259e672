// The window by keyboard and the list as something to edit: Tab walks a
// visible focus ring, Space and Enter press, and every way of reordering or
// removing a file (keys, the context menu, dragging a line) changes the merge.
#include <filesystem>

#include "app_fixture.h"
#include "support/pdf_checks.h"

namespace sheafly::test {
namespace {

using Lines = std::vector<std::string>;

class KeyboardTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!app) return;
    app->tcl.call({"focus", "-force", "."});
    app->tcl.call({"update"});
  }
  std::string focused() { return app->tcl.eval({"focus"}); }
  void key(const std::string& pattern) {
    std::string target = focused();
    app->tcl.call({"event", "generate", target.empty() ? "." : target, pattern});
    app->tcl.call({"update"});
  }
  /// The widget that shows the accent ring, if any.
  std::string ring_on() {
    for (auto& [mode, btn] : app->mode_btns)
      if (btn->focus_ring_shown()) return btn->path();
    for (RoundedButton* b : {app->clear_btn.get(), app->run_btn.get()})
      if (b->focus_ring_shown()) return b->path();
    if (cget(app->drop_frame, "-highlightbackground") == C_ACCENT) return app->drop_frame;
    return "";
  }
  int line_y(int line) {
    Lines box = tcl::list_items(app->tcl.raw(), app->tcl.call({app->listbox, "bbox", line}).get());
    return std::stoi(box[1]) + std::stoi(box[3]) / 2;
  }
};

TEST_F(KeyboardTest, TabWalksTheRingAndKeysPress) {
  const std::string merge = app->mode_btns[0].second->path(), split = app->mode_btns[1].second->path(),
                    compress = app->mode_btns[2].second->path(), clear = app->clear_btn->path(),
                    run = app->run_btn->path();
  EXPECT_EQ(ring_on(), "") << "no ring before the keyboard is used";
  Lines order;
  for (int i = 0; i < 6; ++i) {
    key("<Key-Tab>");
    order.push_back(focused());
    EXPECT_EQ(ring_on(), focused());
  }
  EXPECT_EQ(order, (Lines{merge, split, compress, app->drop_frame, clear, run}));
  key("<Shift-Key-Tab>");
  EXPECT_EQ(focused(), clear);

  // A mouse press hides the ring; the next Tab shows it again.
  app->tcl.call({"event", "generate", app->status_label, "<ButtonPress-1>"});
  EXPECT_EQ(ring_on(), "");
  key("<Key-Tab>");
  EXPECT_EQ(ring_on(), run);

  // Enter and Space press the focused button.
  app->tcl.call({"focus", split});
  key("<Key-Return>");
  EXPECT_EQ(app->current_mode, MODE_SPLIT);
  app->tcl.call({"focus", compress});
  key("<Key-space>");
  EXPECT_EQ(app->current_mode, MODE_COMPRESS);
  app->tcl.call({"focus", merge});
  key("<Key-KP_Enter>");
  EXPECT_EQ(app->current_mode, MODE_MERGE);

  dialog_answer = {make_pdf("a.pdf")};
  app->tcl.call({"focus", app->drop_frame});
  key("<Key-space>");
  EXPECT_EQ(dialog_calls, 1);
  // The list now stands in the drop area's place, and has the focus.
  EXPECT_EQ(focused(), app->listbox);
  EXPECT_EQ(ring_on(), app->drop_frame);
  key("<Key-Tab>");
  EXPECT_EQ(focused(), clear);
  key("<Shift-Key-Tab>");
  EXPECT_EQ(focused(), app->listbox);

  app->tcl.call({"focus", run});
  key("<Key-Return>");
  EXPECT_EQ(status(), "⚠  結合には 2 つ以上のファイルが必要です。");
  app->tcl.call({"focus", clear});
  key("<Key-space>");
  EXPECT_TRUE(app->files.empty());

  // Ctrl+O opens the dialog from anywhere, files listed or not; never during a task.
  dialog_answer = {make_pdf("b.pdf"), make_pdf("c.pdf")};
  key("<Control-Key-o>");
  EXPECT_EQ(dialog_calls, 2);
  key("<Control-Key-o>");
  EXPECT_EQ(dialog_calls, 3);
  app->processing = true;
  key("<Control-Key-o>");
  EXPECT_EQ(dialog_calls, 3);
  app->processing = false;
}

struct EditCase {
  const char* way;
  std::function<void()> edit;
  Lines order;  ///< of a, b, c afterwards
};

// A list of a, b, c; each way of editing it; the list and the merged pages.
TEST_F(KeyboardTest, EveryWayToReorderAndRemove) {
  auto select_and_key = [this](int line, const char* pattern) {
    return [this, line, pattern] {
      app->tcl.call({"update"});  // the list is focused once it is on screen
      app->tcl.call({"focus", app->listbox});
      app->_select_line(line);
      key(pattern);
    };
  };
  auto menu = [this](int line, const char* label) {
    return [this, line, label] {
      app->_fill_list_menu(line_y(line));
      EXPECT_TRUE(app->list_menu->invoke(label)) << label;
    };
  };
  auto drag = [this](int from, int to_line, bool below) {
    return [=, this] {
      auto& tcl = app->tcl;
      const std::string& box = app->listbox;
      int y0 = line_y(from), y1 = line_y(to_line) + (below ? 6 : -6);
      tcl.call({"event", "generate", box, "<ButtonPress-1>", "-x", 20, "-y", y0});
      for (int i = 1; i <= 4; ++i)
        tcl.call({"event", "generate", box, "<B1-Motion>", "-x", 20, "-y", y0 + (y1 - y0) * i / 4});
      tcl.call({"update"});
      EXPECT_EQ(tcl.eval({"winfo", "ismapped", app->drop_marker}), "1") << "no insertion line";
      EXPECT_EQ(tcl.eval({app->drop_marker, "cget", "-background"}), C_ACCENT);
      tcl.call({"event", "generate", box, "<ButtonRelease-1>", "-x", 20, "-y", y1});
      tcl.call({"update"});
      EXPECT_EQ(tcl.eval({"winfo", "ismapped", app->drop_marker}), "0");
    };
  };
  const EditCase cases[] = {
      {"Alt+Up", select_and_key(2, "<Alt-Key-Up>"), {"A", "C", "B"}},
      {"Alt+Down", select_and_key(0, "<Alt-Key-Down>"), {"B", "A", "C"}},
      {"Delete", select_and_key(1, "<Key-Delete>"), {"A", "C"}},
      {"BackSpace", select_and_key(0, "<Key-BackSpace>"), {"B", "C"}},
      {"menu up", menu(1, "↑ 上へ移動"), {"B", "A", "C"}},
      {"menu down", menu(1, "↓ 下へ移動"), {"A", "C", "B"}},
      {"menu remove", menu(2, "✕ リストから外す"), {"A", "B"}},
      {"drag first below last", drag(0, 2, true), {"B", "C", "A"}},
      {"drag last above first", drag(2, 0, false), {"C", "A", "B"}},
      {"drag middle onto itself", drag(1, 1, true), {"A", "B", "C"}},
  };
  std::map<std::string, std::string> path_of;
  for (const char* name : {"A", "B", "C"}) {
    path_of[name] = inputs / (std::string(name) + ".pdf");
    write_pdf(path_of[name], text_pdf(1, name));
  }
  for (const auto& c : cases) {
    app->_clear_files();
    dialog_answer = {path_of["A"], path_of["B"], path_of["C"]};
    app->_browse_files();
    c.edit();
    Lines expected_files, expected_lines;
    for (const auto& n : c.order) expected_files.push_back(path_of[n]);
    EXPECT_EQ(app->files, expected_files) << c.way;
    ASSERT_EQ(list_lines().size(), c.order.size()) << c.way;
    for (size_t i = 0; i < c.order.size(); ++i)
      EXPECT_NE(list_lines()[i].find(c.order[i] + ".pdf"), std::string::npos) << c.way;

    app->_execute();
    ASSERT_TRUE(wait_idle()) << c.way;
    Lines out = list_dir(downloads());
    ASSERT_EQ(out.size(), 1u) << c.way << ": " << status();
    std::string merged = downloads() + "/" + out[0];
    RunResult text = run({"pdftotext", "-layout", merged, "-"});
    std::string pages;
    for (const auto& n : c.order) pages += n;
    std::string got;
    for (char ch : text.out)
      if (ch == 'A' || ch == 'B' || ch == 'C') got += ch;
    EXPECT_EQ(got, pages) << c.way << ": the merged pages";
    std::filesystem::remove(merged);
  }
}

// A name too long for its line gives up its middle there; the pointer on the
// line shows it whole with its folder, and so does the status line while the
// keyboard selects it.
TEST_F(KeyboardTest, ShortenedNameShownWholeOnHoverAndByKeys) {
  std::string long_name;
  while (long_name.size() < 180) long_name += "quarterly report of the sales team ";
  const std::string whole = long_name + ".pdf";
  dialog_answer = {make_pdf(whole), make_pdf("short.pdf")};
  app->_browse_files();
  app->tcl.call({"update"});
  ASSERT_NE(list_lines()[0].find("…"), std::string::npos) << "the name was not shortened";
  const std::string hint = whole + "\n" + inputs.path();
  ASSERT_EQ(app->line_hints, (Lines{hint, ""}));

  // The pointer: on the long line, on the short one, away.
  Tooltip& tip = *app->list_tip;
  auto& tcl = app->tcl;
  tcl.call({"event", "generate", app->listbox, "<Enter>", "-x", 30, "-y", line_y(0)});
  tcl.call({"event", "generate", app->listbox, "<Motion>", "-x", 30, "-y", line_y(0)});
  EXPECT_TRUE(tip.shown());
  EXPECT_EQ(tip.text(), hint);
  tcl.call({"update"});
  // Just under its line, not under the whole list.
  const int tip_top = std::stoi(tcl.eval({"winfo", "rooty", tip.window()}));
  const int list_top = std::stoi(tcl.eval({"winfo", "rooty", app->listbox}));
  EXPECT_GT(tip_top, list_top + line_y(0));
  EXPECT_LT(tip_top, list_top + line_y(1) + 4);
  tcl.call({"event", "generate", app->listbox, "<Motion>", "-x", 30, "-y", line_y(1)});
  EXPECT_FALSE(tip.shown());
  tcl.call({"event", "generate", app->listbox, "<Motion>", "-x", 30, "-y", line_y(0)});
  EXPECT_TRUE(tip.shown());
  tcl.call({"event", "generate", app->listbox, "<Leave>"});
  EXPECT_FALSE(tip.shown());

  // The keyboard: Up onto the long line, Down off it, Up, then Tab away. The
  // status itself stays, and comes back.
  const std::string ready = "2 ファイル準備完了";
  tcl.call({"focus", app->listbox});
  app->_select_line(1);
  EXPECT_EQ(shown_status(), ready);
  key("<Key-Up>");
  EXPECT_EQ(shown_status().rfind(whole.substr(0, 40), 0), 0u) << shown_status();
  EXPECT_EQ(status(), ready);
  key("<Key-Down>");
  EXPECT_EQ(shown_status(), ready);
  key("<Key-Up>");
  EXPECT_NE(shown_status(), ready);
  key("<Key-Tab>");
  EXPECT_NE(focused(), app->listbox);
  EXPECT_EQ(shown_status(), ready);
  // A click on the line selects it without the status changing.
  tcl.call({"event", "generate", app->listbox, "<ButtonPress-1>", "-x", 30, "-y", line_y(0)});
  tcl.call({"event", "generate", app->listbox, "<ButtonRelease-1>", "-x", 30, "-y", line_y(0)});
  EXPECT_EQ(shown_status(), ready);
}

TEST_F(KeyboardTest, ListEditsWaitWhileATaskRuns) {
  dialog_answer = {make_pdf("a.pdf"), make_pdf("b.pdf")};
  app->_browse_files();
  app->processing = true;
  app->tcl.call({"update"});
  app->tcl.call({"focus", app->listbox});
  app->_select_line(1);
  key("<Key-Delete>");
  key("<Alt-Key-Up>");
  app->_fill_list_menu(line_y(0));
  for (const auto& e : app->list_menu->entries()) EXPECT_FALSE(e.enabled) << e.label;
  EXPECT_EQ(app->files.size(), 2u);
  app->processing = false;

  // On a line: all four; below the lines: adding alone.
  app->_fill_list_menu(line_y(0));
  std::vector<std::string> labels;
  for (const auto& e : app->list_menu->entries()) labels.push_back(e.label);
  EXPECT_EQ(labels, (Lines{"↑ 上へ移動", "↓ 下へ移動", "✕ リストから外す", "＋ ファイルを追加…"}));
  EXPECT_FALSE(app->list_menu->entries()[0].enabled) << "the first line cannot go up";
  app->_fill_list_menu(line_y(1) + 40);
  ASSERT_EQ(app->list_menu->entries().size(), 1u);
  EXPECT_EQ(app->list_menu->entries()[0].label, "＋ ファイルを追加…");
  EXPECT_EQ(cget(app->list_menu->path(), "-background"), C_SURFACE_ALT);
  EXPECT_EQ(cget(app->list_menu->path(), "-activebackground"), C_ACCENT);
}

}  // namespace
}  // namespace sheafly::test
