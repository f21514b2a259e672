// Protected files in the real window: the password dialog typed into with
// xdotool (a wrong password, then the right one), Cancel, the 🔒 line, and
// every mode run on a protected file, whose outputs keep its protection.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app_fixture.h"
#include "support/pdf_checks.h"

namespace sheafly::test {
namespace {

const std::string USER_PASSWORD = "open-sesame";

class PasswordWindow : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (IsSkipped()) return;
    if (run({"sh", "-c", "command -v xdotool"}).exit_code != 0) GTEST_SKIP() << "needs xdotool";
  }

  std::string make_protected(const std::string& name) {
    const std::string plain = make_pdf("plain-" + name, 2);
    const std::string path = inputs / name;
    const RunResult r = run({"qpdf", "--encrypt", USER_PASSWORD, "owner-key", "256", "--print=none", "--", plain, path});
    if (r.exit_code != 0) throw std::runtime_error(r.err);
    return path;
  }
  void add(const std::vector<std::string>& paths) {
    dialog_answer = paths;
    app->_browse_files();
  }
  // Shown, with the keyboard focus in its entry (which reaches it a moment later).
  bool dialog_shown() {
    return app->tcl.eval({"winfo", "exists", ".password"}) == "1" &&
           app->tcl.eval({"winfo", "viewable", ".password"}) == "1" &&
           app->tcl.eval({"focus"}) == ".password.entry";
  }
  bool dialog_gone() { return app->tcl.eval({"winfo", "exists", ".password"}) == "0"; }
  // A stalled attempt is typed again into an emptied entry.
  void type_password(const std::string& text) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (dialog_gone()) return;
      app->tcl.eval({".password.entry", "delete", "0", "end"});
      if (xdotool({"type", "--delay", "20", text}) && xdotool({"key", "Return"})) return;
    }
  }
  std::string error_text() { return cget(".password.error", "-text"); }
};

TEST_F(PasswordWindow, AsksUntilTheRightPasswordThenRunsEveryModeKeepingTheProtection) {
  const std::string locked = make_protected("locked.pdf");
  const std::string other = make_pdf("other.pdf", 1);
  const RunResult reference = run({"qpdf", "--show-encryption", "--password=" + USER_PASSWORD, locked});
  for (Mode mode : {MODE_MERGE, MODE_SPLIT, MODE_COMPRESS}) {
    SCOPED_TRACE(label(mode));
    app->_set_mode(mode);
    add(mode == MODE_MERGE ? std::vector<std::string>{locked, other} : std::vector<std::string>{locked});
    ASSERT_TRUE(pump_until([&] { return dialog_shown(); })) << "no password dialog";

    EXPECT_EQ(app->tcl.eval({"wm", "title", ".password"}), "パスワード");
    EXPECT_EQ(cget(".password.text", "-text"), "🔒 「locked.pdf」はパスワードで保護されています。");
    EXPECT_FALSE(cget(".password.entry", "-show").empty()) << "the entry shows what is typed";
    EXPECT_EQ(app->tcl.eval({"grab", "current"}), ".password") << "not modal";
    // Centred on the window.
    auto number = [&](const char* what, const char* w) { return std::stoi(app->tcl.eval({"winfo", what, w})); };
    EXPECT_LE(std::abs(number("rootx", ".password") + number("width", ".password") / 2 -
                       number("rootx", ".") - number("width", ".") / 2), 2);
    EXPECT_LE(std::abs(number("rooty", ".password") + number("height", ".password") / 2 -
                       number("rooty", ".") - number("height", ".") / 2), 2);

    type_password("wrong-one");
    ASSERT_TRUE(pump_until([&] { return !error_text().empty(); }));
    EXPECT_EQ(error_text(), "パスワードが違います。");
    EXPECT_EQ(cget(".password.error", "-foreground"), C_RED);
    EXPECT_FALSE(dialog_gone()) << "a wrong password closed the dialog";
    EXPECT_TRUE(app->passwords.empty());

    type_password(USER_PASSWORD);
    ASSERT_TRUE(pump_until([&] { return dialog_gone(); })) << "the right password was refused";
    EXPECT_EQ(list_lines().front().rfind("   🔒  locked.pdf", 0), 0u) << list_lines().front();
    if (mode == MODE_MERGE) {
      EXPECT_EQ(list_lines().back().rfind("   📄  other.pdf", 0), 0u);
    }

    app->_execute();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status_colour(), C_GREEN) << status();
  }
  // Each output opens with the input's password only, with its permissions.
  std::vector<std::string> outputs;
  for (const std::string& name : list_dir(downloads())) {
    const std::string path = downloads() + "/" + name;
    if (std::filesystem::is_directory(path)) {
      for (const std::string& page : list_dir(path)) outputs.push_back(path + "/" + page);
    } else {
      outputs.push_back(path);
    }
  }
  ASSERT_EQ(outputs.size(), 4u);  // merged, two pages, compressed
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    EXPECT_EQ(run({"qpdf", "--show-encryption", "--password=" + USER_PASSWORD, output}).out, reference.out);
    EXPECT_EQ(run({"qpdf", "--check", output}).exit_code, 2) << "opens without a password";
  }
  // Leaving the list takes the password along.
  EXPECT_EQ(app->passwords.size(), 1u);
  app->_clear_files();
  EXPECT_TRUE(app->passwords.empty());
}

// Cancel (Escape, or キャンセル) takes the file off the list, and the status
// line names it in orange; each one of a row of dialogs cancelled is named,
// and past three they are counted.
TEST_F(PasswordWindow, CancelLeavesTheFileOutAndSaysSo) {
  const std::string other = make_pdf("other.pdf", 1);
  std::vector<std::string> locked;
  for (const char* name : {"locked1.pdf", "locked2.pdf", "locked3.pdf", "locked4.pdf"})
    locked.push_back(make_protected(name));
  add({other, locked[0]});
  ASSERT_TRUE(pump_until([&] { return dialog_shown(); }));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(pump_until([&] { return dialog_gone(); }));
  EXPECT_EQ(app->files, std::vector<std::string>{other});
  EXPECT_EQ(list_lines().size(), 1u);
  EXPECT_TRUE(app->passwords.empty());
  const std::string left_out = "はパスワードが入力されなかったため、リストから外しました";
  EXPECT_EQ(status(), "1 ファイル準備完了 ・ 「locked1.pdf」" + left_out);
  EXPECT_EQ(status_colour(), C_ORANGE);

  // Four at once, the first three named as they go, the fourth counted.
  app->_clear_files();
  add(locked);
  ASSERT_TRUE(wait_checked());
  // The files not yet asked for stay listed meanwhile.
  const std::vector<std::string> expected = {
      "3 ファイル準備完了 ・ 「locked1.pdf」" + left_out, "2 ファイル準備完了 ・ 「locked1.pdf」「locked2.pdf」" + left_out,
      "1 ファイル準備完了 ・ 「locked1.pdf」「locked2.pdf」「locked3.pdf」" + left_out, "4 ファイル" + left_out};
  for (std::size_t i = 0; i < locked.size(); ++i) {
    ASSERT_TRUE(pump_until([&] { return dialog_shown() && app->asking == locked[i]; })) << i;
    if (i % 2) {
      app->password_cancel_btn->invoke();
    } else {
      xdotool({"key", "Escape"});
    }
    ASSERT_TRUE(pump_until([&] { return app->asking != locked[i]; }));
    EXPECT_EQ(status(), expected[i]);
    EXPECT_EQ(status_colour(), C_ORANGE);
  }
  EXPECT_TRUE(app->files.empty());
  EXPECT_TRUE(app->left_out.empty()) << "the next dialog would go on counting";
}

// Run pressed before the file was checked: no worker starts until the dialog
// is answered; then the job runs on its own.
TEST_F(PasswordWindow, RunWaitsForThePassword) {
  app->_set_mode(MODE_COMPRESS);
  add({make_protected("locked.pdf")});
  app->_execute();
  EXPECT_FALSE(app->processing);
  ASSERT_TRUE(pump_until([&] { return dialog_shown(); }));
  EXPECT_FALSE(app->processing);
  type_password(USER_PASSWORD);
  ASSERT_TRUE(pump_until([&] { return app->processing || status_colour() == C_GREEN; }));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status_colour(), C_GREEN) << status();
  EXPECT_EQ(list_dir(downloads()), std::vector<std::string>{"locked_compressed.pdf"});
}

// Cancel after Run: the run goes on without that file, here refused for want of files.
TEST_F(PasswordWindow, CancelAfterRunLeavesTheFileOutOfTheRun) {
  app->_set_mode(MODE_SPLIT);
  add({make_protected("locked.pdf")});
  app->_execute();
  ASSERT_TRUE(pump_until([&] { return dialog_shown(); }));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(pump_until([&] { return dialog_gone(); }));
  EXPECT_FALSE(app->processing);
  EXPECT_EQ(status(), "⚠  ファイルを追加してください。");
  EXPECT_TRUE(list_dir(downloads()).empty());
}

}  // namespace
}  // namespace sheafly::test
