// Folders in and out: a dropped folder gives its PDFs in natural order, what
// was passed over is said, results land in the desktop's download folder (or
// home, and the message says which), and the footer opens that folder.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "app_fixture.h"

namespace sheafly::test {
namespace {

using Lines = std::vector<std::string>;
const std::string SKIPPED = " 件は見つからないか PDF ではないため無視しました";

class FoldersTest : public AppTest {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    AppTest::SetUp();
  }
  void TearDown() override {
    AppTest::TearDown();
    unsetenv("XDG_CONFIG_HOME");
  }
};

TEST_F(FoldersTest, DroppedFolderGivesItsPdfsInNaturalOrder) {
  std::string scans = inputs / "scans", empty = inputs / "empty";
  std::filesystem::create_directories(scans + "/inner");
  std::filesystem::create_directory(empty);
  for (const char* name : {"scan10.pdf", "scan2.pdf", "Scan1.PDF", "scan02b.pdf"})
    write_bytes(scans + "/" + name, "%PDF-1.4\n");
  write_bytes(scans + "/notes.txt", "x");
  write_bytes(scans + "/inner/deep.pdf", "%PDF-1.4\n");
  std::string loose = make_pdf("loose.pdf"), text = inputs / "notes.txt";
  write_bytes(text, "x");

  app->_on_drop(tcl::list_of({scans, loose, empty, text, inputs / "gone.pdf"}).str());
  EXPECT_EQ(app->files, (Lines{scans + "/Scan1.PDF", scans + "/scan2.pdf", scans + "/scan02b.pdf",
                               scans + "/scan10.pdf", loose}));
  // The empty folder, the text file and the missing file.
  EXPECT_EQ(status(), "5 ファイル準備完了 ・ 3" + SKIPPED);
  EXPECT_EQ(status_colour(), C_ORANGE);

  // Nothing new and nothing passed over: the plain ready text.
  app->_on_drop(tcl::list_of({loose}).str());
  EXPECT_EQ(status(), "5 ファイル準備完了");
  EXPECT_EQ(status_colour(), C_TEXT_DIM);

  // A drop of nothing usable on an empty list says only what was passed over.
  app->_clear_files();
  app->_on_drop(tcl::list_of({text}).str());
  EXPECT_EQ(status(), "1" + SKIPPED);

  // The dialog's "all files" filter can return other files.
  dialog_answer = {loose, text};
  app->_browse_files();
  EXPECT_EQ(app->files, Lines{loose});
  EXPECT_EQ(status(), "1 ファイル準備完了 ・ 1" + SKIPPED);
}

TEST_F(FoldersTest, ResultsGoToTheDesktopsDownloadFolderOrHome) {
  std::string a = make_pdf("a.pdf"), b = make_pdf("b.pdf");
  // The desktop names its own download folder.
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directory(home / "Téléchargements");
  write_bytes(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  app.reset();
  app = std::make_unique<SheaflyApp>(load_dnd());
  EXPECT_EQ(cget(".footer.folder", "-text"), "💾 保存先: " + home / "Téléchargements");
  app->open_files({a, b});
  app->_execute();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(std::filesystem::exists(home / "Téléchargements/a_merged.pdf"));
  const std::string download_suffix = "  （ダウンロードフォルダに保存しました）";
  ASSERT_GE(status().size(), download_suffix.size());
  EXPECT_EQ(status().substr(status().size() - download_suffix.size()), download_suffix);

  // No download folder at all: home, and the message says so.
  std::filesystem::remove(home / ".config/user-dirs.dirs");
  std::filesystem::remove_all(downloads());
  app->_execute();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(std::filesystem::exists(home / "a_merged.pdf"));
  const std::string suffix = "  （ホームフォルダに保存しました）";
  ASSERT_GE(status().size(), suffix.size());
  EXPECT_EQ(status().substr(status().size() - suffix.size()), suffix) << status();
}

// The footer is a button: a click, or Enter or Space once Tab has reached it.
TEST_F(FoldersTest, FooterOpensTheFolderByClickOrKey) {
  TempDir bin;
  std::string record = bin / "record";
  // A stand-in for xdg-open that writes down how it was called.
  write_bytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record + ".tmp\"\n"
                                "mv \"" + record + ".tmp\" \"" + record + "\"\n");
  chmod((bin / "xdg-open").c_str(), 0755);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.path() + ":" + old_path).c_str(), 1);

  EXPECT_EQ(cget(".footer.folder", "-cursor"), "hand2");
  EXPECT_EQ(app->footer_tip->text(), "クリックで保存先のフォルダを開きます");
  auto& tcl = app->tcl;
  tcl.call({"focus", "-force", "."});
  for (const char* way : {"<Button-1>", "<Key-Return>", "<Key-KP_Enter>", "<Key-space>"}) {
    std::filesystem::remove(record);
    if (std::string(way) == "<Button-1>") {
      tcl.call({"event", "generate", ".footer.folder", way, "-x", 5, "-y", 5});
    } else {
      // Tab from Run, the last button, reaches the footer and rings it.
      tcl.call({"focus", app->run_btn->path()});
      tcl.call({"event", "generate", app->run_btn->path(), "<Key-Tab>"});
      tcl.call({"update"});
      EXPECT_EQ(tcl.eval({"focus"}), ".footer.folder") << way;
      EXPECT_EQ(cget(".footer.folder", "-highlightcolor"), C_ACCENT) << way;
      tcl.call({"event", "generate", ".footer.folder", way});
    }
    bool ran = pump_until([&] { return std::filesystem::exists(record); }, 10);
    EXPECT_TRUE(ran) << way << ": xdg-open was not started";
    if (ran) {
      EXPECT_EQ(read_bytes(record), "1\n" + downloads() + "\n") << way;
    }
  }
  setenv("PATH", old_path.c_str(), 1);
  // A mouse press takes the ring away.
  tcl.call({"event", "generate", ".footer.folder", "<ButtonPress-1>"});
  EXPECT_EQ(cget(".footer.folder", "-highlightcolor"), C_BG);
}

double luminance(const std::string& hex) {
  double sum = 0;
  const double weight[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    sum += weight[i] * c;
  }
  return sum;
}

TEST_F(FoldersTest, ScrollBarThumbStandsOutFromItsTrough) {
  auto look = [&](const char* option) {
    return app->tcl.eval({"ttk::style", "lookup", "Sheafly.Vertical.TScrollbar", option});
  };
  double thumb = luminance(look("-background")), trough = luminance(look("-troughcolor"));
  EXPECT_GE((std::max(thumb, trough) + 0.05) / (std::min(thumb, trough) + 0.05), 3.0);
}

}  // namespace
}  // namespace sheafly::test
