// The window as the desktop meets it: its class and no `send`, the open
// dialog held to the window, and the files and mode the program was started
// with.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "app_fixture.h"

namespace sheafly::test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(AppTest, TakesItsClassAndDropsSend) {
  auto& tcl = app->tcl;
  EXPECT_EQ(tcl.eval({"winfo", "class", "."}), "Sheafly");
  EXPECT_EQ(tcl.eval({"info", "commands", "send"}), "");
  // Off the display's list of interpreters, so no other client can reach it.
  Lines interps = tcl::list_items(tcl.raw(), tcl.call({"winfo", "interps"}).get());
  EXPECT_EQ(std::count(interps.begin(), interps.end(), tcl.eval({"tk", "appname"})), 0);
}

TEST(OpenDialog, IsTransientForTheWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  SheaflyApp app(false);
  app.tcl.call({"update"});
  std::string master, dialog_class;
  int tries = 0;
  std::function<void()> look = [&] {
    if (app.tcl.eval({"winfo", "exists", ".__tk_filedialog"}) != "1" && ++tries < 100) {
      app.tcl.after(50, look);
      return;
    }
    master = app.tcl.eval({"wm", "transient", ".__tk_filedialog"});
    dialog_class = app.tcl.eval({"winfo", "class", ".__tk_filedialog"});
    app.tcl.script("set ::tk::Priv(selectFilePath) {}");  // Cancel
  };
  app.tcl.after(50, look);
  // No session bus, so no portal: Tk's dialog.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  app._browse_files();
  while (app.choosing) Tcl_DoOneEvent(0);
  EXPECT_TRUE(app.files.empty());
  EXPECT_EQ(master, ".");
  EXPECT_EQ(dialog_class, "TkFDialog");
}

struct StartCase {
  const char* what;
  Lines args;    ///< relative to the input folder, which is the working folder
  Lines listed;  ///< the same
  const char* status;
  bool warned;  ///< the status in the warning colour
  Mode mode = MODE_MERGE;         ///< the mode the window starts in
  std::optional<Mode> asked = {};  ///< the mode the command line names
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.what; }

class StartedWith : public AppTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartedWith, ListsTheExistingPdfsInOrderOnce) {
  make_pdf("a.pdf");
  make_pdf("b.pdf");
  make_pdf("C.PDF");
  write_bytes(inputs / "notes.txt", "not a pdf");
  std::filesystem::create_directory(inputs / "folder.pdf");
  std::filesystem::create_directory(inputs / "sub");
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(inputs.path());
  app->open_files(GetParam().args, GetParam().asked);
  std::filesystem::current_path(here);

  Lines expected;
  for (const auto& name : GetParam().listed) expected.push_back(inputs / name);
  EXPECT_EQ(app->files, expected);
  EXPECT_EQ(list_lines().size(), expected.size());
  EXPECT_EQ(packed_panels(), Lines{expected.empty() ? app->empty_container : app->list_frame});
  EXPECT_EQ(status(), GetParam().status);
  EXPECT_EQ(status_colour(), GetParam().warned ? C_ORANGE : C_TEXT_DIM);
  EXPECT_EQ(app->current_mode, GetParam().mode);
  EXPECT_EQ(app->mode_btns[static_cast<int>(GetParam().mode)].second->fill(), C_ACCENT);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, StartedWith,
    ::testing::Values(
        StartCase{"none", {}, {}, "", false},
        StartCase{"in_order", {"b.pdf", "a.pdf", "C.PDF"}, {"b.pdf", "a.pdf", "C.PDF"},
                  "3 ファイル準備完了", false},
        StartCase{"each_once", {"a.pdf", "./a.pdf", "b.pdf", "sub/../a.pdf", "a.pdf"},
                  {"a.pdf", "b.pdf"}, "2 ファイル準備完了", false},
        StartCase{"others_ignored",
                  {"notes.txt", "a.pdf", "missing.pdf", "folder.pdf", "b.pdf", "--help"},
                  {"a.pdf", "b.pdf"},
                  "2 ファイル準備完了 ・ 4 件は見つからないか PDF ではないため無視しました", true},
        StartCase{"nothing_usable", {"notes.txt"}, {},
                  "1 件は見つからないか PDF ではないため無視しました", true},
        // One file is most often to be made smaller; a mode asked for wins.
        StartCase{"one_file", {"a.pdf", "./a.pdf", "notes.txt"}, {"a.pdf"},
                  "1 ファイル準備完了 ・ 1 件は見つからないか PDF ではないため無視しました", true,
                  MODE_COMPRESS},
        StartCase{"one_file_split", {"a.pdf"}, {"a.pdf"}, "1 ファイル準備完了", false, MODE_SPLIT,
                  MODE_SPLIT},
        StartCase{"one_file_merge", {"a.pdf"}, {"a.pdf"}, "1 ファイル準備完了", false, MODE_MERGE,
                  MODE_MERGE},
        StartCase{"two_files_compress", {"a.pdf", "b.pdf"}, {"a.pdf", "b.pdf"},
                  "2 ファイル準備完了", false, MODE_COMPRESS, MODE_COMPRESS},
        StartCase{"nothing_split", {}, {}, "", false, MODE_SPLIT, MODE_SPLIT}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.what); });

// The mode on the command line, refused before any window when it is wrong.
TEST(CommandLine, ModeOptionIsCheckedBeforeTheWindow) {
  const std::vector<std::pair<std::string, std::string>> no_display = {{"DISPLAY", ""}};
  RunResult help = run({SHEAFLY_BIN, "--help"}, no_display);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("[--mode merge|split|compress]"), std::string::npos) << help.out;
  struct Refused {
    Lines args;
    const char* says;
  } cases[] = {
      {{"--mode"}, "sheafly: option '--mode' needs a value\n"},
      {{"--mode", "shrink", "a.pdf"}, "sheafly: unknown mode 'shrink'\n"},
      {{"--mode=", "a.pdf"}, "sheafly: unknown mode ''\n"},
      {{"--frobnicate"}, "sheafly: unknown option '--frobnicate'\n"},
  };
  for (const auto& c : cases) {
    Lines argv = {SHEAFLY_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run(argv, no_display);
    EXPECT_EQ(r.exit_code, 2) << c.says;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace sheafly::test
