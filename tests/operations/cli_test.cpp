// sheafly-cli end to end: exit codes and the exact texts on stdout and stderr.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

RunResult cli(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  args.insert(args.begin(), SHEAFLY_CLI);
  return run(args, env);
}

struct Inputs {
  TempDir in, out;
  std::string a = in / "a.pdf", b = in / "b.pdf";
  Inputs() {
    PdfSpec spec = text_pdf(2, "A");
    spec.images = {{300, 300}};
    spec.pages[0].images = {{0}};
    write_pdf(a, spec);
    write_pdf(b, text_pdf(3, "B"));
  }
};

// A PDF whose compressed form needs well over 64 KiB: noise does not shrink.
void write_heavy_pdf_for_cli(const std::string& path) {
  PdfSpec spec = text_pdf(2);
  for (int p = 0; p < 2; ++p) {
    ImageSpec image{300, 300};
    image.noise = 255;
    image.seed = 3 + p;
    spec.images.push_back(image);
    spec.pages[p].images = {{p}};
  }
  write_pdf(path, spec);
}

// On success stdout holds one line, the result's absolute path; the message
// for a person goes to stderr.
TEST(Cli, MergePrintsTheResultPathAndReportsNameAndSize) {
  Inputs f;
  FileSnapshot inputs({f.a, f.b});
  const RunResult r = cli({"merge", f.a, f.b, "--out-dir", f.out.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string merged = f.out / "a_merged.pdf";
  EXPECT_EQ(r.out, merged + "\n");
  EXPECT_EQ(r.err, "✅  結合完了 → a_merged.pdf (" + format_size(read_bytes(merged).size()) + ")\n")
      << "no progress bar when stderr is no terminal";
  EXPECT_EQ(page_count(merged), 5);
  EXPECT_TRUE(inputs.changed().empty());

  // --out-dir may come first; the next run takes the next free name.
  const RunResult again = cli({"merge", "--out-dir", f.out.path(), f.a, f.b});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, f.out / "a_merged_1.pdf" + "\n");
  EXPECT_EQ(again.err.rfind("✅  結合完了 → a_merged_1.pdf (", 0), 0u) << again.err;
}

TEST(Cli, SplitPrintsTheFolderAndReportsThePageCount) {
  Inputs f;
  const RunResult r = cli({"split", f.b, "--out-dir", f.out.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> made = list_dir(f.out.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::regex_match(made[0], std::regex("b_split_[0-9]{8}_[0-9]{6}"))) << made[0];
  EXPECT_EQ(r.out, f.out / made[0] + "\n");
  EXPECT_EQ(r.err, "✅  分割完了 → " + made[0] + "/  (3 ページ)\n");
  EXPECT_EQ(list_dir(f.out / made[0]).size(), 3u);
}

TEST(Cli, CompressPrintsTheFileAndReportsBothSizesAndTheSaving) {
  Inputs f;
  const RunResult r = cli({"compress", f.a, "--out-dir", f.out.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string compressed = f.out / "a_compressed.pdf";
  EXPECT_EQ(r.out, compressed + "\n");
  const double before = static_cast<double>(read_bytes(f.a).size());
  const double after = static_cast<double>(read_bytes(compressed).size());
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.1f", (1 - after / before) * 100);
  EXPECT_EQ(r.err, "✅  軽量化完了  " + format_size(static_cast<std::uint64_t>(before)) + " → " +
                       format_size(static_cast<std::uint64_t>(after)) + "  (-" + ratio + "%)\n");
}

TEST(Cli, ARelativeOutputFolderGivesAnAbsolutePath) {
  Inputs f;
  // env -C runs the program in the output folder, named there as "." and "sub/".
  ASSERT_EQ(mkdir((f.out / "sub").c_str(), 0755), 0);
  const RunResult here = run({"env", "-C", f.out.path(), SHEAFLY_CLI, "compress", f.b, "--out-dir", "."});
  ASSERT_EQ(here.exit_code, 0) << here.err;
  EXPECT_EQ(here.out, f.out / "b_compressed.pdf" + "\n");
  const RunResult below = run({"env", "-C", f.out.path(), SHEAFLY_CLI, "compress", f.b, "--out-dir=./sub/"});
  ASSERT_EQ(below.exit_code, 0) << below.err;
  EXPECT_EQ(below.out, f.out / "sub/b_compressed.pdf" + "\n");
}

TEST(Cli, DrawsAProgressBarOnlyWhenStderrIsATerminal) {
  Inputs f;
  // script(1) gives the command a terminal; stdout goes to a file instead.
  const std::string out_file = f.out / "stdout.txt";
  auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  const std::string command = quoted(SHEAFLY_CLI) + " merge " + quoted(f.a) + " " + quoted(f.b) + " --out-dir " +
                              quoted(f.out.path()) + " >" + quoted(out_file);
  const RunResult r = run({"script", "-q", "-e", "-c", command, "/dev/null"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(out_file), f.out / "a_merged.pdf" + "\n");
  EXPECT_NE(r.out.find("100%"), std::string::npos) << "no bar was drawn on the terminal: " << r.out;
  EXPECT_NE(r.out.find("✅  結合完了 → a_merged.pdf ("), std::string::npos) << r.out;
}

TEST(Cli, WritesIntoTheDownloadFolderOfHomeByDefault) {
  Inputs f;
  TempDir home;
  ASSERT_EQ(mkdir((home / "ダウンロード").c_str(), 0755), 0);
  const RunResult r = cli({"compress", f.b}, {{"HOME", home.path()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(list_dir(home / "ダウンロード"), std::vector<std::string>{"b_compressed.pdf"});
}

TEST(Cli, RefusesRequestsThatBreakTheRulesWithExitStatusTwo) {
  Inputs f;
  const struct {
    std::vector<std::string> args;
    const char* warning;
  } cases[] = {
      {{"merge"}, "⚠  ファイルを追加してください。"},
      {{"split", "--out-dir", f.out.path()}, "⚠  ファイルを追加してください。"},
      {{"compress"}, "⚠  ファイルを追加してください。"},
      {{"merge", f.a}, "⚠  結合には 2 つ以上のファイルが必要です。"},
      {{"split", f.a, f.b}, "⚠  分割は 1 つのファイルを選択してください。"},
      {{"compress", f.a, f.b}, "⚠  軽量化は 1 つのファイルを選択してください。"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (args.back() != f.out.path()) args.insert(args.end(), {"--out-dir", f.out.path()});
    const RunResult r = cli(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.err, std::string(c.warning) + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(list_dir(f.out.path()).empty());
}

// Each failure a person meets leads with its reason in Japanese and the file
// or folder it concerns, then the library's or the system's own text. Inputs
// that are no PDF are refused before any work (exit status 2); the rest fail
// on the way (1). As root, permissions are met as the user nobody.
TEST(Cli, NamesEachFailureForWhatItIs) {
  Inputs f;
  chmod(f.in.path().c_str(), 0755);
  chmod(f.a.c_str(), 0644);
  write_bytes(f.in / "notes.pdf", "<html><body>a page saved as PDF</body></html>\n");
  write_bytes(f.in / "empty.pdf", "");
  mkdir((f.in / "folder.pdf").c_str(), 0755);
  write_bytes(f.in / "locked.pdf", read_bytes(f.a));
  chmod((f.in / "locked.pdf").c_str(), 0);
  write_bytes(f.in / "broken.pdf", "%PDF-1.7\nnothing but a header\n");
  write_bytes(f.in / "plain-file", "x");
  TempDir locked_out;
  chmod(locked_out.path().c_str(), 0755);
  const bool root = geteuid() == 0;
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // A real full disk: a 64 KiB tmpfs in a mount namespace of the command's own.
  const std::string full = f.out / "full";
  mkdir(full.c_str(), 0755);
  const std::vector<std::string> on_small_disk = {"unshare", "-rm", "sh", "-c",
                                                  "mount -t tmpfs -o size=64k none \"$0\" && exec \"$@\"", full};
  const bool namespaces = run({"unshare", "-rm", "true"}).exit_code == 0;
  // nobody cannot run a program that lies in a folder only its owner may enter.
  std::vector<std::string> nobody_version = as_nobody;
  nobody_version.insert(nobody_version.end(), {SHEAFLY_CLI, "--version"});
  const bool nobody_runs = root && run(nobody_version).exit_code == 0;
  write_heavy_pdf_for_cli(f.in / "heavy.pdf");

  const struct {
    const char* name;
    std::vector<std::string> prefix;  // run the command through this
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // after "❌  エラー: "; a trailing "(" ends a prefix of it
  } cases[] = {
      {"not a PDF", {}, {"merge", f.a, f.in / "notes.pdf"}, 2, "PDF ファイルではありません: notes.pdf"},
      {"empty", {}, {"compress", f.in / "empty.pdf"}, 2, "PDF ファイルではありません: empty.pdf (空のファイル)"},
      {"not found", {}, {"split", f.in / "gone.pdf"}, 2,
       "ファイルが見つかりません: gone.pdf (No such file or directory)"},
      {"a folder", {}, {"compress", f.in / "folder.pdf"}, 2, "ファイルではなくフォルダーです: folder.pdf (Is a directory)"},
      {"no permission to read", root ? as_nobody : std::vector<std::string>{}, {"compress", f.in / "locked.pdf"}, 2,
       "ファイルを読み取る権限がありません: locked.pdf (Permission denied)"},
      {"damaged beyond repair", {}, {"split", f.in / "broken.pdf"}, 1,
       "PDF が壊れていて修復できません: broken.pdf (no objects found)"},
      {"output folder not writable", root ? as_nobody : std::vector<std::string>{},
       {"compress", f.a, "--out-dir", locked_out.path()}, 1,
       "出力フォルダーに書き込めません: " + locked_out.path() + " (Permission denied)"},
      {"output folder below a file", {}, {"merge", f.a, f.b, "--out-dir", f.in / "plain-file/out"}, 1,
       "出力フォルダーに書き込めません: " + f.in / "plain-file/out" + " (Not a directory)"},
      {"disk full", on_small_disk, {"compress", f.in / "heavy.pdf", "--out-dir", full}, 1,
       "ディスクの空き容量が足りません: heavy_compressed.pdf (No space left on device)"},
  };
  for (const auto& c : cases) {
    if (c.prefix == on_small_disk && !namespaces) {
      std::fprintf(stderr, "skipped \"%s\": no mount namespace here\n", c.name);
      continue;
    }
    if (c.prefix == as_nobody && !nobody_runs) {
      std::fprintf(stderr, "skipped \"%s\": nobody cannot run %s\n", c.name, SHEAFLY_CLI);
      continue;
    }
    std::vector<std::string> argv = c.prefix;
    argv.push_back(SHEAFLY_CLI);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (std::find(argv.begin(), argv.end(), "--out-dir") == argv.end()) argv.insert(argv.end(), {"--out-dir", f.out.path()});
    const RunResult r = run(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    const std::string expected = "❌  エラー: " + c.message;
    if (c.message.back() == '(') {
      EXPECT_EQ(r.err.rfind(expected, 0), 0u) << c.name << ": " << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n") << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, expected + "\n") << c.name;
    }
    EXPECT_EQ(r.out, "") << c.name;
  }
  EXPECT_EQ(list_dir(f.out.path()), std::vector<std::string>{"full"}) << "something was left behind";

  // A document without pages names no other reason.
  const std::string no_pages = f.in / "none.pdf";
  write_pdf(no_pages, PdfSpec{});
  const RunResult split = cli({"split", no_pages, "--out-dir", f.out.path()});
  EXPECT_EQ(split.exit_code, 1);
  EXPECT_EQ(split.err, "❌  エラー: PDF にページがありません。\n");
}

TEST(Cli, TheLibraryPrintsNothingOfItsOwnWhileRepairing) {
  Inputs f;
  // No xref table and no trailer: the file opens only through a repair.
  const std::string bytes = read_bytes(f.b);
  const std::string broken = f.in / "broken.pdf";
  write_bytes(broken, bytes.substr(0, bytes.rfind("\nxref\n") + 1));
  const std::vector<std::vector<std::string>> jobs = {
      {"split", broken}, {"compress", broken}, {"merge", broken, f.a}};
  for (std::vector<std::string> job : jobs) {
    job.insert(job.end(), {"--out-dir", f.out.path()});
    const RunResult r = cli(job);
    EXPECT_EQ(r.exit_code, 0) << job[0] << ": " << r.err;
    EXPECT_EQ(r.err.rfind("✅  ", 0), 0u) << job[0] << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << job[0] << ": " << r.err;
    EXPECT_EQ(r.out.rfind(f.out.path() + "/", 0), 0u) << job[0] << ": " << r.out;
  }
}

// The command line itself: help, version, "--", and each kind of line that
// cannot be understood, answered with one line that names the fault, then
// the usage, and exit status 2. None needs a display.
TEST(Cli, ReadsItsCommandLineAsUnixToolsDo) {
  Inputs f;
  const std::vector<std::pair<std::string, std::string>> no_display = {{"DISPLAY", ""}};
  const RunResult help = cli({"--help"}, no_display);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: sheafly-cli merge", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--out-dir"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(cli({"compress", "--help", "x.pdf"}).out, help.out) << "help wins wherever it comes";

  const RunResult version = cli({"--version"}, no_display);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "sheafly-cli " SHEAFLY_VERSION "\n");
  EXPECT_EQ(version.err, "");

  const struct {
    std::vector<std::string> args;
    std::string fault;
  } refused[] = {
      {{}, "no command: merge, split or compress"},
      {{"frobnicate", f.a}, "unknown command 'frobnicate'"},
      {{f.a, f.b}, "unknown command '" + f.a + "'"},
      {{"merge", "--frobnicate", f.a, f.b}, "unknown option '--frobnicate'"},
      {{"compress", "-x", f.a}, "unknown option '-x'"},
      {{"compress", f.a, "--out-dir"}, "option '--out-dir' needs a value"},
      {{"compress", f.a, "--out-dir="}, "option '--out-dir' needs a value"},
  };
  for (const auto& c : refused) {
    const RunResult r = cli(c.args, no_display);
    const std::string shown = c.args.empty() ? "(nothing)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_EQ(r.err.rfind("sheafly-cli: " + c.fault + "\nusage: sheafly-cli merge", 0), 0u)
        << shown << ": " << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
  EXPECT_TRUE(list_dir(f.out.path()).empty());

  // After "--" a name that begins with a dash is a file.
  write_pdf(f.in / "-dash.pdf", text_pdf(1));
  const RunResult dash = run({"env", "-C", f.in.path(), SHEAFLY_CLI, "compress", "--out-dir", f.out.path(), "--",
                              "-dash.pdf"});
  EXPECT_EQ(dash.exit_code, 0) << dash.err;
  EXPECT_EQ(dash.out, f.out / "-dash_compressed.pdf" + "\n");
  const RunResult no_end = run({"env", "-C", f.in.path(), SHEAFLY_CLI, "compress", "-dash.pdf"});
  EXPECT_EQ(no_end.exit_code, 2);
  EXPECT_EQ(no_end.err.rfind("sheafly-cli: unknown option '-dash.pdf'\n", 0), 0u) << no_end.err;
}

// SIGINT or SIGTERM while a job runs stops it: "⏹  中止しました", exit status
// 128 + the signal, nothing left in the output folder (no temporary file, no
// split folder), the inputs untouched; the same command then runs to its end.
// Each job is signalled once it is under way: a file of its own has appeared
// in the output folder (split's folder, compress's temporary output, merge's
// output being written).
TEST(Cli, AStopSignalEndsTheJobAndLeavesNothing) {
  TempDir in;
  const std::string text = in / "long.pdf", a = in / "a.pdf", photos = in / "photos.pdf";
  write_pdf(text, text_pdf(3000));
  write_pdf(a, text_pdf(3000));
  write_pdf(photos, photo_pages(120, 400, 300));
  const FileSnapshot inputs({text, a, photos});
  struct Case {
    std::vector<std::string> job;
    int sig;
  } cases[] = {
      {{"split", text}, SIGINT},
      {{"merge", text, a}, SIGTERM},
      {{"compress", photos}, SIGINT},
      {{"split", text}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job[0] + " " + std::to_string(c.sig));
    TempDir out;
    const std::string cli_path = SHEAFLY_CLI, out_dir = out.path(), err_file = in / "stderr.txt";
    std::vector<std::string> args = {cli_path};
    args.insert(args.end(), c.job.begin(), c.job.end());
    args.insert(args.end(), {"--out-dir", out_dir});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli_path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool under_way = false;
    while (!under_way && std::chrono::steady_clock::now() < give_up) under_way = !list_dir(out_dir).empty();
    kill(pid, c.sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(under_way) << "the job never got under way";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig) << read_bytes(err_file);
    EXPECT_NE(read_bytes(err_file).find("⏹  中止しました\n"), std::string::npos) << read_bytes(err_file);
    EXPECT_EQ(list_dir(out_dir), std::vector<std::string>{}) << "left behind";
    EXPECT_TRUE(inputs.changed().empty());

    std::vector<std::string> again = c.job;
    again.insert(again.end(), {"--out-dir", out_dir});
    const RunResult r = cli(again);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(list_dir(out_dir).size(), 1u);
  }
}

}  // namespace
}  // namespace sheafly
