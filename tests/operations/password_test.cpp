// Protected inputs: every job opens them with their user or owner password and
// writes its outputs with the input's own encryption (handler, permissions,
// passwords), judged by qpdf and pdftoppm; a missing or wrong password is
// named and nothing is written.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// One way of encrypting the fixture: the passwords, the qpdf options that choose the handler and
// permissions, and how qpdf writes the file. The tests take these as parameters and name
// themselves after the first field.
struct Handler {
  const char* name;
  std::string user, owner;
  std::vector<std::string> qpdf_args;  ///< after --encrypt USER OWNER
  // Decides whether the input is written with object streams, so that the jobs also have to read
  // encrypted objects from inside them.
  bool object_streams = false;
  bool byte_password = false;  ///< the password's UTF-8 bytes as they are (RC4 and AES-128)
};

// gtest finds this by argument-dependent lookup and uses it to print a parameter. It must stay in
// the namespace of Handler; without it a failure would show the raw bytes of the struct.
void PrintTo(const Handler& h, std::ostream* os) { *os << h.name; }

// Later tests pick entries by index (1, 4, 7, 9 and 11), so add new ones at the end. The names
// become part of test names and must be unique, with only letters, digits and underscores.
const Handler kHandlers[] = {
    {"Rc4_40", "user-pw", "owner-pw", {"40", "--print=n", "--modify=n"}},
    {"Rc4_128", "user-pw", "owner-pw", {"128", "--use-aes=n", "--print=none", "--modify=none"}},
    {"Aes128", "user-pw", "owner-pw", {"128", "--use-aes=y", "--extract=n", "--assemble=n"}},
    {"Aes256R5", "user-pw", "owner-pw", {"256", "--force-R5", "--print=low"}},
    {"Aes256R6", "user-pw", "owner-pw", {"256", "--print=none", "--modify=form"}},
    {"Rc4_128InObjectStreams", "user-pw", "owner-pw", {"128", "--use-aes=n"}, true},
    {"Aes256InObjectStreams", "user-pw", "owner-pw", {"256", "--extract=n"}, true},
    // RC4 and AES-128 passwords are bytes; Japanese ones are their UTF-8.
    {"JapaneseRc4_128", "秘密の書類", "所有者", {"128", "--use-aes=n"}, false, true},
    {"JapaneseAes128", "秘密の書類", "所有者", {"128", "--use-aes=y"}, true, true},
    {"JapaneseAes256", "秘密の書類", "所有者の鍵", {"256", "--print=none"}},
    {"UserEqualsOwner", "same-pw", "same-pw", {"256", "--modify=none"}},
    {"EmptyUserPassword", "", "owner-pw", {"128", "--use-aes=y", "--print=none"}},
};

enum class Job { merge, split, compress };
enum class Given { user, owner };

std::string job_name(Job job) {
  return job == Job::merge ? "Merge" : job == Job::split ? "Split" : "Compress";
}

// Has two pages, and the parameterised test relies on that when it expects two files from a split.
PdfSpec fixture_spec() {
  PdfSpec spec = text_pdf(2, "Secret");
  spec.images = {{300, 300}};
  spec.pages[1].images = {{0}};
  return spec;
}

// Writes plain.pdf into the folder, has qpdf encrypt it under the given name and returns the new
// path. The unencrypted copy stays behind, so dir should be an input folder, not one whose
// contents a test lists.
std::string make_protected(const TempDir& dir, const Handler& h, const std::string& name = "locked.pdf") {
  write_pdf(dir / "plain.pdf", fixture_spec());
  std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto",
                                   h.object_streams ? "--object-streams=generate" : "--object-streams=disable",
                                   "--encrypt", h.user, h.owner};
  // Goes directly after the program name, because anything between --encrypt and -- is read as an
  // encryption option. It makes qpdf take the password bytes unchanged instead of converting them.
  if (h.byte_password) argv.insert(argv.begin() + 1, "--password-mode=bytes");
  argv.insert(argv.end(), h.qpdf_args.begin(), h.qpdf_args.end());
  // The -- closes the encryption options; the input and output paths follow it.
  argv.insert(argv.end(), {"--", dir / "plain.pdf", dir / name});
  const RunResult r = run(argv);
  // qpdf exits with 3 when it succeeded with warnings, so the file is usable then. Other non-zero
  // codes stop the test with qpdf's own message.
  if (r.exit_code != 0 && r.exit_code != 3) throw std::runtime_error("qpdf --encrypt: " + r.err);
  return dir / name;
}

// Joins both output streams, so a file that fails to open returns its error text, which will not
// match a real description.
std::string show_encryption(const std::string& path, const std::string& password) {
  const RunResult r = run({"qpdf", "--show-encryption", "--password=" + password, path});
  return r.out + r.err;
}

// The files a job wrote, in page order.
std::vector<std::string> run_job(Job job, const std::string& file, const std::string& plain,
                                 const std::string& out_dir, const Password& password) {
  switch (job) {
    case Job::merge: {
      // The plain file first: the result still takes the protected one's encryption.
      Passwords passwords;
      // Passwords are looked up by path, and only the protected input gets an entry.
      passwords[file] = password;
      return {merge_pdfs({plain, file}, nullptr, out_dir, passwords)};
    }
    case Job::split: {
      const SplitResult r = split_pdf(file, nullptr, out_dir, password);
      std::vector<std::string> pages;
      // The pages are returned in the order list_dir gives them, and the caller's page-by-page
      // comparison relies on that being page order.
      for (const std::string& name : list_dir(r.out_dir)) pages.push_back(r.out_dir + "/" + name);
      return pages;
    }
    case Job::compress:
      return {compress_pdf(file, nullptr, out_dir, password).out_path};
  }
  // Not reached for the three jobs; it gives the function a return value on every path.
  return {};
}

class ProtectionKept : public ::testing::TestWithParam<std::tuple<Handler, Job, Given>> {};

// Describes the input's encryption with qpdf, runs one job and demands the same description from
// each output. It then tries the passwords on the outputs and compares all pages with the
// originals as rendered.
TEST_P(ProtectionKept, OutputsOpenWithTheSamePasswordsOnlyAndLookTheSame) {
  const auto& [h, job, given] = GetParam();
  TempDir in, out;
  const std::string file = make_protected(in, h);
  const std::string plain = in / "other.pdf";
  write_pdf(plain, text_pdf(2, "Plain"));
  const std::string reference = show_encryption(file, h.user);
  // Guards the comparison below: if qpdf could not open the input, two identical error texts would
  // otherwise count as equal encryption.
  ASSERT_NE(reference.find("P = "), std::string::npos) << reference;
  FileSnapshot inputs({file, plain});

  const Password password(given == Given::user ? h.user : h.owner);
  const std::vector<std::string> outputs = run_job(job, file, plain, out.path(), password);
  ASSERT_EQ(outputs.size(), job == Job::split ? 2u : 1u);
  EXPECT_TRUE(inputs.changed().empty());

  std::vector<Raster> expected = render_pages(file, 30, h.user);
  // run_job passes the plain file first, so its pages have to come before those of the protected
  // one.
  if (job == Job::merge) {
    const std::vector<Raster> first = render_pages(plain, 30);
    expected.insert(expected.begin(), first.begin(), first.end());
  }
  std::vector<Raster> got;
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    // Same handler, key length, permissions, and user password.
    EXPECT_EQ(show_encryption(output, h.user), reference);
    // With an empty user password the file opens for anyone, so the two refusals below cannot be
    // expected.
    if (!h.user.empty()) {
      // qpdf exits with 2 on errors, here because no password was given. The next line does the
      // same with the owner password plus one extra letter.
      EXPECT_EQ(run({"qpdf", "--check", output}).exit_code, 2) << "opens without its password";
      EXPECT_EQ(run({"qpdf", "--check", "--password=" + h.owner + "x", output}).exit_code, 2);
    }
    const RunResult user_check = run({"qpdf", "--check", "--password=" + h.user, output});
    EXPECT_EQ(user_check.exit_code, 0) << user_check.out << user_check.err;
    const RunResult owner_check = run({"qpdf", "--show-encryption", "--password=" + h.owner, output});
    // Opening alone would not tell the two passwords apart; qpdf states which one it recognised.
    EXPECT_NE(owner_check.out.find("Supplied password is owner password"), std::string::npos) << owner_check.out;
    for (Raster& page : render_pages(output, 30, h.user)) got.push_back(std::move(page));
    // Neither password is written down anywhere in the file.
    const std::string bytes = read_bytes(output);
    for (const std::string& secret : {h.user, h.owner}) {
      // Searching for an empty string succeeds at position 0, so an empty password would be
      // reported as found in any file.
      if (!secret.empty()) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << "the file holds " << secret;
      }
    }
  }
  ASSERT_EQ(got.size(), expected.size());
  // Compress may re-encode images, so 30 dB is enough for it. The 1e9 for merge and split is far
  // above any finite PSNR of an ordinary raster, so only identical pages, with an infinite value,
  // pass.
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_GE(psnr(got[k], expected[k]), job == Job::compress ? 30.0 : 1e9) << "page " << k + 1;
}

// Builds names such as Rc4_40Split and Rc4_40SplitWithOwnerPassword. The suffix marks only the
// owner case.
std::string case_name(const ::testing::TestParamInfo<std::tuple<Handler, Job, Given>>& info) {
  return std::string(std::get<0>(info.param).name) + job_name(std::get<1>(info.param)) +
         (std::get<2>(info.param) == Given::user ? "" : "WithOwnerPassword");
}

// Twelve handlers with three jobs make 36 tests, and the owner password adds 24 for two jobs.
INSTANTIATE_TEST_SUITE_P(Handlers, ProtectionKept,
                         ::testing::Combine(::testing::ValuesIn(kHandlers),
                                            ::testing::Values(Job::merge, Job::split, Job::compress),
                                            ::testing::Values(Given::user)),
                         case_name);
// Split and compress give their outputs the encryption in two different
// writes; merge takes split's.
INSTANTIATE_TEST_SUITE_P(OwnerPassword, ProtectionKept,
                         ::testing::Combine(::testing::ValuesIn(kHandlers),
                                            ::testing::Values(Job::split, Job::compress),
                                            ::testing::Values(Given::owner)),
                         case_name);

// --- missing and wrong passwords --------------------------------------------

class PasswordRefused : public ::testing::TestWithParam<std::tuple<Handler, Job>> {};

// Tries an empty and a wrong password on the same file. Each has its own message, and the output
// folder must be empty after both. In the merge case the readable plain file comes first, so the
// refusal of the second input must still leave nothing behind.
TEST_P(PasswordRefused, NamesTheFileAndWritesNothing) {
  const auto& [h, job] = GetParam();
  TempDir in, out;
  const std::string file = make_protected(in, h);
  const std::string plain = in / "other.pdf";
  write_pdf(plain, text_pdf(1));
  for (const auto& [password, message] : {std::pair<std::string, std::string>{"", "パスワードが必要です: locked.pdf"},
                                          {"wrong", "パスワードが違います: locked.pdf"}}) {
    SCOPED_TRACE(message);
    try {
      run_job(job, file, plain, out.path(), Password(password));
      ADD_FAILURE() << "no failure";
    } catch (const PasswordError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{});
  }
  // The probes have to agree with the jobs: the file asks for a password, refuses a wrong one and
  // accepts either of its own.
  EXPECT_TRUE(needs_password(file));
  EXPECT_FALSE(opens_with(file, Password("wrong")));
  EXPECT_TRUE(opens_with(file, Password(h.user)));
  EXPECT_TRUE(opens_with(file, Password(h.owner)));
}

// The chosen entries are RC4 with 128 bits, AES-256 R6 and the Japanese RC4 one. Each has a user
// password; an entry without one would not fail on the empty password.
INSTANTIATE_TEST_SUITE_P(Handlers, PasswordRefused,
                         ::testing::Combine(::testing::Values(kHandlers[1], kHandlers[4], kHandlers[7]),
                                            ::testing::Values(Job::merge, Job::split, Job::compress)),
                         [](const auto& info) {
                           // case_name expects a tuple of three, so this suite, which has no Given
                           // parameter, builds its names here.
                           return std::string(std::get<0>(info.param).name) + job_name(std::get<1>(info.param));
                         });

TEST(PasswordProbe, AFileWithoutAUserPasswordNeedsNone) {
  TempDir in;
  // Index 11 has to remain the entry with only an owner password, which opens without asking.
  EXPECT_FALSE(needs_password(make_protected(in, kHandlers[11], "owner-only.pdf")));
  write_pdf(in / "plain.pdf", text_pdf(1));
  EXPECT_FALSE(needs_password(in / "plain.pdf"));
  write_bytes(in / "broken.pdf", "not a PDF");
  EXPECT_FALSE(needs_password(in / "broken.pdf")) << "its job reports the fault";
}

// --- sheafly-cli ---------------------------------------------------------------

RunResult cli_with_stdin(const std::string& stdin_path, std::vector<std::string> args) {
  // sh binds SHEAFLY_CLI to $0 and the remaining arguments to $@, then redirects standard input.
  // The path travels in an environment variable, so it needs no shell quoting, and exec makes the
  // exit code that of the program itself.
  args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" < \"$SHEAFLY_STDIN\"", SHEAFLY_CLI});
  return run(args, {{"SHEAFLY_STDIN", stdin_path}});
}

TEST(CliPassword, TheFirstLineOfAFileOrOfStandardInputOpensEveryProtectedInput) {
  TempDir in, out;
  const std::string file = make_protected(in, kHandlers[9]);  // a Japanese AES-256 password
  const std::string plain = in / "other.pdf";
  write_pdf(plain, text_pdf(1));
  // The second line proves that reading stops at the first newline, which is not part of the
  // password either.
  write_bytes(in / "password.txt", kHandlers[9].user + "\nsecond line\n");

  RunResult r = run({SHEAFLY_CLI, "compress", file, "--out-dir", out.path(), "--password-file", in / "password.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(show_encryption(out / "locked_compressed.pdf", kHandlers[9].user), show_encryption(file, kHandlers[9].user));

  // The same password applies to the whole run, and the plain input must still open. The result is
  // named after the first file but takes its encryption from the second.
  r = cli_with_stdin(in / "password.txt", {"merge", plain, file, "--out-dir", out.path(), "--password-file", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(show_encryption(out / "other_merged.pdf", kHandlers[9].user), show_encryption(file, kHandlers[9].user));
}

TEST(CliPassword, AMissingOrWrongPasswordFailsWithTheFileNameAndWritesNothing) {
  TempDir in, out;
  const std::string file = make_protected(in, kHandlers[4]);
  RunResult r = run({SHEAFLY_CLI, "split", file, "--out-dir", out.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "❌  エラー: パスワードが必要です: locked.pdf\n");
  write_bytes(in / "wrong.txt", "not-it\n");
  r = cli_with_stdin(in / "wrong.txt", {"split", file, "--out-dir", out.path(), "--password-file", "-"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "❌  エラー: パスワードが違います: locked.pdf\n");
  r = run({SHEAFLY_CLI, "split", file, "--out-dir", out.path(), "--password-file", in / "absent.txt"});
  EXPECT_EQ(r.exit_code, 1);
  // The complaint has to be about the password file, not about the PDF that could not be opened
  // for lack of it.
  EXPECT_NE(r.err.find("absent.txt"), std::string::npos) << r.err;
  // All three runs share the folder, so this one check covers them together.
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{});
}

// On a terminal each protected input is asked for, and what is typed is not shown.
TEST(CliPassword, PromptsOnATerminalWithoutEcho) {
  TempDir in, out;
  const Handler& h = kHandlers[1];
  const std::string file = make_protected(in, h);
  const std::string prompt = std::string(SHEAFLY_SOURCE_DIR) + "/tests/operations/cli_prompt.py";

  // The script receives the text to enter first and then the command to run.
  RunResult r = run({prompt, h.user, SHEAFLY_CLI, "compress", file, "--out-dir", out.path()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("🔒 「locked.pdf」のパスワード: "), std::string::npos) << r.out;
  // Works because the password occurs in neither the file name nor the messages, so finding it
  // could only mean an echo.
  EXPECT_EQ(r.out.find(h.user), std::string::npos) << "the password was echoed: " << r.out;
  EXPECT_NE(r.out.find("✅  軽量化完了"), std::string::npos) << r.out;
  EXPECT_EQ(show_encryption(out / "locked_compressed.pdf", h.user), show_encryption(file, h.user));

  r = run({prompt, "not-it", SHEAFLY_CLI, "compress", file, "--out-dir", out.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("パスワードが違います: locked.pdf"), std::string::npos) << r.out;
  // The file is the one from the first run. The refused second run must neither add an output nor
  // remove that one.
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"locked_compressed.pdf"});
}

}  // namespace
}  // namespace sheafly
