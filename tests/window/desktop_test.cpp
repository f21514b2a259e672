// The window as the desktop meets it: its class and no `send`, the open
// dialog held to the window, and the files the program was started with.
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
  app->open_files(GetParam().args);
  std::filesystem::current_path(here);

  Lines expected;
  for (const auto& name : GetParam().listed) expected.push_back(inputs / name);
  EXPECT_EQ(app->files, expected);
  EXPECT_EQ(list_lines().size(), expected.size());
  EXPECT_EQ(packed_panels(), Lines{expected.empty() ? app->empty_container : app->list_frame});
  EXPECT_EQ(status(), GetParam().status);
  EXPECT_EQ(status_colour(), GetParam().warned ? C_ORANGE : C_TEXT_DIM);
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
                  "1 件は見つからないか PDF ではないため無視しました", true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace sheafly::test
