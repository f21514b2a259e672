// Output folder, free names and size texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "operations/operations.h"
#include "op_test_util.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using test::TempDir;
using test::write_bytes;

// Sizes are divided by 1024 or 1048576. 1536 bytes are 1.5 KB and become 2, while 2560 bytes are
// 2.5 KB and also become 2. The unit follows from the byte count, not the rounded text, so 1048575
// bytes, one short of the switch, still read "1024 KB". Megabytes are the largest unit shown: 5 <<
// 30 bytes give "5120.0 MB".
TEST(FormatSize, RoundsHalfToEvenAndSwitchesToMegabytesAtOneMebibyte) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 KB"},
      {512, "0 KB"},  // a tie, rounded to even
      {513, "1 KB"},
      {1023, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},  // a tie, rounded to even
      {3584, "4 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},  // 1.25 MB, a tie
      {1835008, "1.8 MB"},  // 1.75 MB, a tie
      {1572864, "1.5 MB"},
      {10485760, "10.0 MB"},
      {5ull << 30, "5120.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes << " bytes";
}

TEST(UniquePath, TakesTheFirstFreeNameAndOnlyLooksAtExistence) {
  TempDir dir;
  const std::string base = dir.path();
  EXPECT_EQ(unique_path(base, "report_merged"), base + "/report_merged.pdf");

  // Only the numbered file exists now, so the plain name is still free and must be preferred.
  write_bytes(dir / "report_merged_1.pdf", "x");
  EXPECT_EQ(unique_path(base, "report_merged"), base + "/report_merged.pdf") << "a gap before _1 is used";

  write_bytes(dir / "report_merged.pdf", "x");
  // The plain name and _1 are both taken, so counting goes on to _2.
  EXPECT_EQ(unique_path(base, "report_merged"), base + "/report_merged_2.pdf");

  // A folder, or an empty file, takes the name just as well.
  ASSERT_EQ(mkdir((dir / "report_merged_2.pdf").c_str(), 0755), 0);
  write_bytes(dir / "report_merged_3.pdf", "");
  EXPECT_EQ(unique_path(base, "report_merged"), base + "/report_merged_4.pdf");

  // The extension is part of the name looked up, so the .pdf entries above do not block the .txt
  // one.
  EXPECT_EQ(unique_path(base, "report_merged", ".txt"), base + "/report_merged.txt");
  EXPECT_EQ(unique_path(base, "レポート"), base + "/レポート.pdf");
  // The four entries are those the test made itself: the plain name, _1, the folder _2 and the
  // empty _3.
  EXPECT_TRUE(test::list_dir(base).size() == 4) << "nothing is created";
}

// Twelve files are in the way, a.pdf and a_1.pdf to a_11.pdf. Numbers have to be counted as
// numbers here, since a_10 sorts before a_2 as text.
TEST(UniquePath, CountsPastTen) {
  TempDir dir;
  write_bytes(dir / "a.pdf", "");
  for (int i = 1; i <= 11; ++i) write_bytes(dir / ("a_" + std::to_string(i) + ".pdf"), "");
  EXPECT_EQ(unique_path(dir.path(), "a"), dir / "a_12.pdf");
}

TEST(GetDownloadFolder, PrefersDownloadsThenTheJapaneseFolderThenHome) {
  TempDir home;
  test::HomeOverride override_home(home.path());
  // With this variable set, the lookup would read a user-dirs.dirs outside the temporary home and
  // the results would depend on the machine running the test.
  unsetenv("XDG_CONFIG_HOME");

  EXPECT_EQ(get_download_folder(), home.path()) << "neither folder";

  ASSERT_EQ(mkdir((home / "ダウンロード").c_str(), 0755), 0);
  EXPECT_EQ(get_download_folder(), home / "ダウンロード");

  ASSERT_EQ(mkdir((home / "Downloads").c_str(), 0755), 0);
  EXPECT_EQ(get_download_folder(), home / "Downloads") << "both: the first name wins";

  // Looked up afresh each time, and nothing is created.
  ASSERT_EQ(rmdir((home / "Downloads").c_str()), 0);
  ASSERT_EQ(rmdir((home / "ダウンロード").c_str()), 0);
  EXPECT_EQ(get_download_folder(), home.path());
  EXPECT_TRUE(test::list_dir(home.path()).empty());
}

// The desktop's own download folder, as xdg-user-dirs writes it, comes first
// when it names an existing folder other than home.
TEST(GetDownloadFolder, TakesTheDesktopsDownloadFolder) {
  // The second folder lies outside home, to show that an absolute path is accepted as well as one
  // starting with $HOME.
  TempDir home, elsewhere;
  test::HomeOverride override_home(home.path());
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_EQ(mkdir((home / "Downloads").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home / "Téléchargements").c_str(), 0755), 0);
  // Quotes in the folder name make the parser undo the backslash escapes inside the quoted value.
  ASSERT_EQ(mkdir((home / "My \"DL\"").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home / ".config").c_str(), 0755), 0);
  struct Case {
    std::string dirs;  ///< the contents of user-dirs.dirs
    std::string expected;
  } cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"" + elsewhere.path() + "\"\n", elsewhere.path()},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\"\"\n", home / "My \"DL\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/missing\"\n", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},  // turned off: home itself
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=relative\n", home / "Downloads"},
  };
  // Each round overwrites the file, so a lookup sees only its own case. Downloads exists
  // throughout and is the fallback for a missing folder, home itself, a commented-out entry and an
  // unquoted relative value. Desktop is never created, so in the case with two entries the second
  // one has to be used.
  for (const auto& c : cases) {
    write_bytes(home / ".config/user-dirs.dirs", c.dirs);
    EXPECT_EQ(get_download_folder(), c.expected) << c.dirs;
  }

  // $XDG_CONFIG_HOME names another configuration folder.
  write_bytes(elsewhere / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  setenv("XDG_CONFIG_HOME", elsewhere.path().c_str(), 1);
  // The file under .config still holds the last case, which leads to Downloads, so this answer can
  // only come from the other folder. $HOME inside it still means home, not the folder the file
  // lies in.
  EXPECT_EQ(get_download_folder(), home / "Téléchargements");
  unsetenv("XDG_CONFIG_HOME");

  EXPECT_TRUE(is_home_folder(home.path()));
  // A trailing slash does not make it a different folder.
  EXPECT_TRUE(is_home_folder(home.path() + "/"));
  EXPECT_FALSE(is_home_folder(home / "Downloads"));
}

TEST(FileNames, StemDropsOnlyTheLastExtension) {
  EXPECT_EQ(file_stem("/x/y/a.b.pdf"), "a.b");
  EXPECT_EQ(file_stem("report.pdf"), "report");
  // An upper-case extension is dropped too, and spaces and Japanese characters stay.
  EXPECT_EQ(file_stem("/x/資料 1.PDF"), "資料 1");
  EXPECT_EQ(file_name("/x/y/a.pdf"), "a.pdf");
}

}  // namespace
}  // namespace sheafly
