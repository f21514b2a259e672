// Every operation against inputs that are not what they claim to be: a clear
// OperationError and nothing left behind, or, where the library repairs the
// file, an output that qpdf accepts. Inputs never change either way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <tuple>

#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// The order matters: PrintTo and case_name index their name arrays with these values.
enum class Op { merge, split, compress };
// With `either`, both a failure and a success pass, but the checks of the branch taken still
// apply.
enum class Outcome { fails, succeeds, either };

// Must stay at least 2, because good_spec puts its image on pages[1].
constexpr int kFixturePages = 2;

// Serves both as the source of the damaged and encrypted inputs and as the reference their outputs
// are compared with, so a change here affects both sides.
PdfSpec good_spec() {
  PdfSpec spec = text_pdf(kFixturePages);
  spec.images = {{200, 200}};
  spec.pages[1].images = {{0}};
  return spec;
}

// An empty `user` gives a file that opens without a password although it is encrypted. The plain
// copy is removed, so only the encrypted file stays in `dir`, and a qpdf failure throws rather
// than handing on a missing input.
std::string encrypt(const TempDir& dir, const std::string& user, const std::string& name) {
  write_pdf(dir / "plain.pdf", good_spec());
  const RunResult r = run({"qpdf", "--encrypt", user, "owner-secret", "256", "--", dir / "plain.pdf", dir / name});
  if (r.exit_code != 0) throw std::runtime_error("qpdf --encrypt: " + r.err);
  std::remove((dir / "plain.pdf").c_str());
  return dir / name;
}

struct BadInput {
  const char* name;
  Outcome outcome;
  std::function<std::string(const TempDir&)> make;  ///< returns the input path
  // Puts the output folder below a regular file; the input itself can then be a sound one.
  bool unwritable_output = false;
  bool damaged = false;  ///< qpdf must see the damage too, or the case tests nothing
};

// Tests refer to a case by its index here, and its name becomes part of the test name, so names
// must be unique and hold only letters, digits and underscores.
const std::vector<BadInput>& bad_inputs() {
  static const std::vector<BadInput> cases = {
      {"TextFile", Outcome::fails,
       [](const TempDir& d) {
         write_bytes(d / "notes.pdf", "These are notes, not a PDF.\n");
         return d / "notes.pdf";
       }},
      {"EmptyFile", Outcome::fails,
       [](const TempDir& d) {
         write_bytes(d / "empty.pdf", "");
         return d / "empty.pdf";
       }},
      {"HeaderOnly", Outcome::fails,
       [](const TempDir& d) {
         write_bytes(d / "cut.pdf", build_pdf(good_spec()).substr(0, 40));
         return d / "cut.pdf";
       },
       false, true},
      {"TruncatedHalfway", Outcome::either,
       [](const TempDir& d) {
         const std::string bytes = build_pdf(good_spec());
         write_bytes(d / "half.pdf", bytes.substr(0, bytes.size() / 2));
         return d / "half.pdf";
       },
       false, true},
      {"NoXrefNorTrailer", Outcome::succeeds,
       [](const TempDir& d) {
         const std::string bytes = build_pdf(good_spec());
         // The + 1 keeps the newline that ends the last object and cuts from "xref" on.
         write_bytes(d / "noxref.pdf", bytes.substr(0, bytes.rfind("\nxref\n") + 1));
         return d / "noxref.pdf";
       },
       false, true},
      {"DamagedXref", Outcome::succeeds,
       [](const TempDir& d) {
         std::string bytes = build_pdf(good_spec());
         // Every offset in the table off by a few bytes, and startxref
         // pointing into the middle of an object.
         const std::size_t table = bytes.rfind("\nxref\n") + 1;
         // Matches only entries in use, since the free entry ends in "65535 f". The last digit
         // moves by 7 modulo 10, so 0000000015 becomes 0000000012; the length stays the same and
         // nothing after it shifts.
         for (std::size_t pos = bytes.find(" 00000 n", table); pos != std::string::npos;
              pos = bytes.find(" 00000 n", pos + 1))
           bytes[pos - 1] = static_cast<char>('0' + (bytes[pos - 1] - '0' + 7) % 10);
         // 10 is the length of "startxref\n", so `start` is the first digit of the offset. The new
         // number may differ in length, as only the end of the file follows it.
         const std::size_t start = bytes.rfind("startxref\n") + 10;
         bytes.replace(start, bytes.find('\n', start) - start, std::to_string(table - 30));
         write_bytes(d / "damaged.pdf", bytes);
         return d / "damaged.pdf";
       },
       false, true},
      {"UserPassword", Outcome::fails, [](const TempDir& d) { return encrypt(d, "user-secret", "locked.pdf"); }},
      {"OwnerPasswordOnly", Outcome::succeeds, [](const TempDir& d) { return encrypt(d, "", "owner.pdf"); }},
      {"MissingFile", Outcome::fails, [](const TempDir& d) { return d / "gone.pdf"; }},
      {"FolderNamedPdf", Outcome::fails,
       [](const TempDir& d) {
         mkdir((d / "folder.pdf").c_str(), 0755);
         return d / "folder.pdf";
       }},
      {"UnwritableOutputFolder", Outcome::fails,
       [](const TempDir& d) {
         write_pdf(d / "fine.pdf", good_spec());
         return d / "fine.pdf";
       },
       true},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and prints the operation's name instead of
// raw bytes.
void PrintTo(Op op, std::ostream* os) {
  static const char* names[] = {"merge", "split", "compress"};
  *os << names[static_cast<int>(op)];
}

class BadInputTest : public ::testing::TestWithParam<std::tuple<Op, std::size_t>> {};

// Runs one operation on one bad input and records either its outputs or the OperationError text;
// the checks below then branch on which came back. Other exception types are not caught here, so
// they fail the test.
TEST_P(BadInputTest, FailsCleanlyOrGivesAValidOutput) {
  const Op op = std::get<0>(GetParam());
  const BadInput& bad = bad_inputs()[std::get<1>(GetParam())];
  TempDir in, root;
  const std::string input = bad.make(in);
  if (bad.damaged) {
    ASSERT_NE(qpdf_check(input).exit_code, 0) << "the fixture is not damaged";
  }
  // The second input of a merge, one page long, so a successful merge has 2 + 1 = 3 pages.
  const std::string partner = in / "partner.pdf";
  write_pdf(partner, text_pdf(1, "Partner"));

  // Tests run as root, which ignores permission bits: a folder below a regular
  // file is one that nobody can create.
  std::string out_dir = root / "out";
  mkdir(out_dir.c_str(), 0755);
  if (bad.unwritable_output) {
    write_bytes(root / "plain-file", "not a folder");
    out_dir = root / "plain-file/out";
  }
  // Taken after the folder and the plain file are set up, so that a later difference can only come
  // from the operation. Some listed paths may not exist: "plain-file" is made for one case only,
  // and MissingFile has no input.
  const std::vector<std::string> root_before = list_dir(root.path());
  FileSnapshot inputs({input, partner, root / "plain-file"});

  std::vector<std::string> outputs;
  int expected_pages = 0;
  std::string error;
  bool failed = false;
  try {
    switch (op) {
      case Op::merge:
        outputs.push_back(merge_pdfs({input, partner}, nullptr, out_dir));
        expected_pages = kFixturePages + 1;
        break;
      case Op::split: {
        const SplitResult r = split_pdf(input, nullptr, out_dir);
        // The page comparison below pairs outputs with reference pages by position, so it relies
        // on list_dir returning the page files in page order.
        for (const std::string& name : list_dir(r.out_dir)) outputs.push_back(r.out_dir + "/" + name);
        EXPECT_EQ(r.total, kFixturePages);
        EXPECT_EQ(outputs.size(), static_cast<std::size_t>(kFixturePages));
        expected_pages = 1;
        break;
      }
      case Op::compress:
        outputs.push_back(compress_pdf(input, nullptr, out_dir).out_path);
        expected_pages = kFixturePages;
        break;
    }
  } catch (const OperationError& e) {
    failed = true;
    error = e.what();
  }

  EXPECT_TRUE(inputs.changed().empty()) << "an input was changed";
  if (failed) {
    EXPECT_NE(bad.outcome, Outcome::succeeds) << "failed: " << error;
    EXPECT_FALSE(error.empty());
    // A missing password is named on its own, without the library's text.
    const bool password_missing = error == "パスワードが必要です: " + file_name(input);
    // A merge has two inputs, so its message must say which one is bad. With an unwritable output
    // folder the input is not at fault, so its name is not demanded.
    if (op == Op::merge && !bad.unwritable_output && !password_missing) {
      EXPECT_NE(error.find(": " + file_name(input)), std::string::npos) << "the input is named: " << error;
    }
    EXPECT_EQ(list_dir(root.path()), root_before);
    // In the unwritable case `out_dir` never existed, and its listing has to come back empty too.
    EXPECT_TRUE(list_dir(out_dir).empty()) << "something was left in the output folder";
  } else {
    EXPECT_NE(bad.outcome, Outcome::fails) << "succeeded";
    for (const std::string& out : outputs) {
      EXPECT_EQ(page_count(out), expected_pages) << out;
      const RunResult check = qpdf_check(out);
      EXPECT_EQ(check.exit_code, 0) << out << "\n" << check.out << check.err;
    }
    // A file that must open shows the pages it was made with (the merged
    // file's first pages, each page file, the compressed file up to JPEG loss).
    if (bad.outcome == Outcome::succeeds) {
      // Holds only because the inputs that must succeed are all made from good_spec; a new such
      // case has to be as well, or it needs its own reference.
      write_pdf(in / "reference.pdf", good_spec());
      const std::vector<Raster> reference = render_pages(in / "reference.pdf");
      std::vector<Raster> got;
      for (const std::string& out : outputs)
        for (Raster& page : render_pages(out)) got.push_back(std::move(page));
      // Guards the indexing below. A merge renders 3 pages against 2 in the reference, and the
      // partner's page at the end is left uncompared.
      ASSERT_GE(got.size(), reference.size());
      // No pages that differ could reach a PSNR of 1e9, so merge and split must render
      // identically, while compress needs only 30 dB.
      for (std::size_t k = 0; k < reference.size(); ++k)
        EXPECT_GE(psnr(got[k], reference[k]), op == Op::compress ? 30.0 : 1e9) << "page " << k + 1;
    }
  }
}

// Gives names such as "Merge_TextFile", which can be used to filter for a single combination.
std::string case_name(const ::testing::TestParamInfo<BadInputTest::ParamType>& info) {
  static const char* ops[] = {"Merge", "Split", "Compress"};
  return std::string(ops[static_cast<int>(std::get<0>(info.param))]) + "_" +
         bad_inputs()[std::get<1>(info.param)].name;
}

// Pairs each operation with each index, 3 × 11 = 33 tests. A case added to bad_inputs() joins in
// through size() without a change here.
INSTANTIATE_TEST_SUITE_P(AllOperations, BadInputTest,
                         ::testing::Combine(::testing::Values(Op::merge, Op::split, Op::compress),
                                            ::testing::Range<std::size_t>(0, bad_inputs().size())),
                         case_name);

}  // namespace
}  // namespace sheafly
