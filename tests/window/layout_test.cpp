// The window keeps every widget in its place whatever it shows, and cuts off
// nothing the user needs: long messages, names and paths are shortened with
// "…" and kept whole where the pointer can find them.
#include <unistd.h>

#include <filesystem>

#include "app_fixture.h"
#include "operations/operations.h"

namespace sheafly::test {
namespace {

using Lines = std::vector<std::string>;

// Cuts at each newline and drops it. Text without one comes back as a single line, empty text as
// one empty line, and a trailing newline adds an empty last line. At the end `end` is npos, and
// substr clamps the huge length to what is left.
Lines split_lines(const std::string& text) {
  Lines lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Openings minus closings, ASCII and full-width alike. A break inside "(a b)" gives "(a" with 1
// and "b)" with -1, so either half shows it. Only the totals count: ")(" also gives 0.
int bracket_depth_at_end(const std::string& line) {
  int depth = 0;
  for (const std::string open : {"(", "（"})
    for (size_t at = 0; (at = line.find(open, at)) != std::string::npos; at += open.size()) ++depth;
  // A full-width bracket is several bytes long, so the search steps on by the bracket's own size.
  for (const std::string close : {")", "）"})
    for (size_t at = 0; (at = line.find(close, at)) != std::string::npos; at += close.size())
      --depth;
  return depth;
}

class LayoutTest : public AppTest {
 protected:
  // Vertical positions and the drop area's height in pixels; the defaulted comparison makes one
  // differing pixel enough to fail.
  struct Places {
    int selector, drop_y, drop_height, progress;
    bool operator==(const Places&) const = default;
  };
  int number(std::initializer_list<tcl::Obj> words) { return std::stoi(app->tcl.eval(words)); }
  Places places() {
    // Tk recomputes geometry when idle, so without this update winfo could report the layout from
    // before the last change.
    app->tcl.call({"update"});
    return {number({"winfo", "y", ".selector"}), number({"winfo", "y", app->drop_frame}),
            number({"winfo", "height", app->drop_frame}),
            number({"winfo", "y", app->progress->path()})};
  }
  bool mapped(const std::string& widget) {
    app->tcl.call({"update"});
    return app->tcl.eval({"winfo", "ismapped", widget}) == "1";
  }
  // Measured in the widget's own font, so the result is in pixels and can be compared with its
  // width.
  int text_width(const std::string& widget, const std::string& text) {
    return number({"font", "measure", app->tcl.call({widget, "cget", "-font"}), text});
  }
  /// The status as shown: at most two lines, each within the line's width,
  /// none starting with a space.
  void expect_status_fits() {
    Lines lines = split_lines(shown_status());
    EXPECT_LE(lines.size(), 2u) << shown_status();
    // Padding and border each lie on both sides: a label 500 wide with padding 10 and border 1
    // leaves 500 - 2 * 11 = 478 for text.
    int room = number({"winfo", "width", app->status_label}) -
               2 * (number({app->status_label, "cget", "-padx"}) +
                    number({app->status_label, "cget", "-borderwidth"}));
    for (const auto& line : lines) {
      EXPECT_LE(text_width(app->status_label, line), room) << line;
      // Searching backwards from position 0 can only match at the very start, so 0 means a leading
      // space; an empty line passes.
      EXPECT_NE(line.rfind(' ', 0), 0u) << "starts with a space: " << line;
    }
  }
};

TEST_F(LayoutTest, NothingMovesBetweenStates) {
  // Long names make long success messages.
  std::string a = make_pdf("2024年度 第3四半期 営業報告書 最終版.pdf", 3);
  std::string b = make_pdf("b.pdf");
  const std::string four_lines =
      "cannot open file '/home/user/Documents/2024年度/営業報告書.pdf'\n"
      "No such file or directory\nwhile opening the second input\nmerge stopped";
  // Taken once, before a mode is chosen. Each later state is compared with this and not with the
  // state before it, so small shifts cannot add up unnoticed.
  const Places at_start = places();

  struct Case {
    Mode mode;
    std::vector<std::string> files;
  } cases[] = {{MODE_MERGE, {a, b}}, {MODE_SPLIT, {a}}, {MODE_COMPRESS, {a}}};
  for (const auto& c : cases) {
    // The steps build on each other and must run in this order: success needs the files listed
    // just before, and the warning needs the list emptied first.
    struct Step {
      const char* state;
      std::function<void()> enter;
    } steps[] = {
        {"mode chosen", [&] { app->_set_mode(c.mode); }},
        {"files listed",
         [&] {
           dialog_answer = c.files;
           app->_browse_files();
         }},
        {"success",
         [&] {
           app->_execute();
           // A failed ASSERT leaves only this lambda; the loop below still checks the places and
           // goes on to the next step.
           ASSERT_TRUE(wait_idle());
           EXPECT_EQ(status().rfind("✅", 0), 0u) << status();
           for (const auto& line : split_lines(shown_status()))
             EXPECT_EQ(bracket_depth_at_end(line), 0) << "broken inside brackets: " << line;
           EXPECT_EQ(app->status_tip->text(), "") << "a success message fits whole";
         }},
        {"four-line error", [&] { app->_on_error(four_lines); }},
        {"warning",
         [&] {
           app->_clear_files();
           app->_execute();
         }},
    };
    for (const auto& step : steps) {
      step.enter();
      EXPECT_EQ(places(), at_start) << label(c.mode) << ", " << step.state;
      expect_status_fits();
    }
  }
}

TEST_F(LayoutTest, LongStatusEndsInEllipsisAndShowsWholeOnHover) {
  const std::string message = "❌  エラー: first line\nsecond line\nthird line\nfourth line";
  app->_set_status(message, C_RED);
  EXPECT_EQ(status(), message);
  // The break after the second line becomes the ellipsis, while status() keeps all four lines.
  EXPECT_EQ(shown_status(), "❌  エラー: first line\nsecond line…");
  EXPECT_EQ(app->status_tip->text(), message);

  const std::string& tip = app->status_tip->window();
  // A generated event needs no real pointer over the label. The tip has to appear within the
  // single update that mapped() runs.
  app->tcl.call({"event", "generate", app->status_label, "<Enter>"});
  EXPECT_TRUE(mapped(tip));
  EXPECT_EQ(app->tcl.eval({tip + ".text", "cget", "-text"}), message);
  // It never covers the status line itself (the pointer would leave it).
  EXPECT_GE(number({"winfo", "rooty", tip}), number({"winfo", "rooty", app->status_label}) +
                                                 number({"winfo", "height", app->status_label}));
  app->tcl.call({"event", "generate", app->status_label, "<Leave>"});
  EXPECT_FALSE(mapped(tip));

  // A text that fits has no tooltip.
  app->_set_status("short", C_TEXT_DIM);
  app->tcl.call({"event", "generate", app->status_label, "<Enter>"});
  EXPECT_FALSE(mapped(tip));
}

TEST_F(LayoutTest, LongListScrollsAndShowsEverySize) {
  std::string long_name;
  while (long_name.size() < 196) long_name += "annual report of the year ";
  // Eight repeats of 26 characters make 208, cut here to 196; with ".pdf" that is 200, long for
  // the list but within the usual 255-byte limit for a file name.
  long_name.resize(196);
  long_name += ".pdf";
  ASSERT_EQ(long_name.size(), 200u);
  std::vector<std::string> paths = {make_pdf(long_name)};
  for (int i = 1; i < 14; ++i) paths.push_back(make_pdf("file " + std::to_string(i) + ".pdf"));
  dialog_answer = paths;
  app->_browse_files();

  EXPECT_TRUE(mapped(app->list_scrollbar));
  Lines lines = list_lines();
  ASSERT_EQ(lines.size(), 14u);
  std::string size = "   (" + format_size(file_size_of(paths[0])) + ")";
  EXPECT_EQ(lines[0].rfind("   📄  annual report", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("…"), std::string::npos) << lines[0];
  // The size must close the line with ".pdf" right before it, so the ellipsis can only stand
  // inside the name.
  EXPECT_EQ(lines[0].substr(lines[0].size() - size.size()), size) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - size.size() - 4, 4), ".pdf") << lines[0];
  EXPECT_EQ(lines[1], "   📄  file 1.pdf   (" + format_size(file_size_of(paths[1])) + ")");
  // Tk itself says whether any line is wider than the list.
  EXPECT_EQ(app->tcl.eval({app->listbox, "xview"}), "0.0 1.0");
  EXPECT_EQ(cget(app->file_count_label, "-text").rfind("14 ファイル選択中  (", 0), 0u);

  // The last line can be scrolled into full view.
  app->tcl.call({app->listbox, "yview", "moveto", 1});
  app->tcl.call({"update"});
  // yview returns the top and bottom of the visible part as fractions; a bottom of 1.0 means the
  // last line is wholly in view.
  EXPECT_EQ(tcl::list_items(app->tcl.raw(), app->tcl.call({app->listbox, "yview"}).get())[1], "1.0");

  // A short list needs no scroll bar.
  app->_clear_files();
  dialog_answer = {paths[1], paths[2]};
  app->_browse_files();
  EXPECT_FALSE(mapped(app->list_scrollbar));
}

TEST_F(LayoutTest, LongHomeFolderKeepsTheFooterLabel) {
  std::filesystem::path long_home = home.path();
  while (long_home.string().size() < 300) long_home /= std::string(60, 'h') + "_folder";
  std::filesystem::create_directories(long_home);
  // The old window goes first and HOME changes before the new one is built, so that the new one
  // starts with the long folder.
  app.reset();
  setenv("HOME", long_home.c_str(), 1);
  app = std::make_unique<SheaflyApp>(load_dnd());
  app->tcl.call({"update"});

  std::string text = cget(".footer.folder", "-text");
  EXPECT_EQ(text.rfind("💾 保存先: " + home.path(), 0), 0u) << text;
  EXPECT_NE(text.find("…"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 7), "_folder");
  // reqwidth is what the label asks for, so a text too long for the footer is caught even if the
  // layout squeezes the label.
  EXPECT_LE(number({"winfo", "reqwidth", ".footer.folder"}), number({"winfo", "width", ".footer"}));
  EXPECT_EQ(app->footer_tip->text(),
            "💾 保存先: " + long_home.string() + "\nクリックで保存先のフォルダを開きます");
}

TEST_F(LayoutTest, OpenDialogListsPdfsInAnyLetterCase) {
  for (const char* name : {"a.pdf", "REPORT.PDF", "Mixed.Pdf", "notes.txt", "report.pdf.bak"})
    write_bytes(inputs / name, "x");
  // Tk's real dialog (no session bus, so no portal), opened in the input
  // folder as the one last chosen from, and read back while it waits.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  app->open_dialog = nullptr;
  app->last_chosen_folder = inputs.path();
  Lines listed;
  bool read = false;
  // Reschedules itself every 50 ms until the dialog has icons. It captures itself and the test's
  // locals by reference, so they must outlive the last call.
  std::function<void()> read_listing = [&] {
    std::string icons;
    try {
      // Reading the variable throws until Tk has created the dialog; icons then stays empty, which
      // counts as zero and leads to another try.
      icons = app->tcl.eval({"set", "::tk::dialog::file::__tk_filedialog(icons)"});
    } catch (const tcl::TclError&) {
    }
    int count = icons.empty() ? 0 : number({icons, "index", "end"});
    if (count == 0) return app->tcl.after(50, read_listing);  // not drawn yet
    for (int i = 0; i < count; ++i) listed.push_back(app->tcl.eval({icons, "get", i}));
    read = true;
    // The names are read before cancelling, which closes the dialog and lets the wait below end.
    app->tcl.call({"::tk::dialog::file::CancelCmd", ".__tk_filedialog"});
  };
  // Set before browsing, because the open dialog may hold that call until it is answered.
  app->tcl.after(100, read_listing);
  app->_browse_files();
  ASSERT_TRUE(pump_until([&] { return !app->choosing; }));
  ASSERT_TRUE(read);
  // Sorted without regard to case; plain byte order would put "a.pdf" last. The names ending in
  // .txt and .bak are filtered out.
  EXPECT_EQ(listed, (Lines{"a.pdf", "Mixed.Pdf", "REPORT.PDF"}));
  EXPECT_TRUE(app->files.empty());  // cancelled
}

}  // namespace
}  // namespace sheafly::test
