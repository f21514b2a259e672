// Input names that shells, Tcl lists and UTF-8 decoders trip over, end to end
// through the operations: each output is named from exactly the input's stem,
// or, when that name cannot exist (over 255 bytes), the job fails with the
// system's message and leaves nothing.
#include <gtest/gtest.h>

#include <cstdio>

#include "fault_tools.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly::test {
namespace {

struct OddName {
  const char* label;
  std::string stem;
};

const std::vector<OddName>& odd_names() {
  static const std::vector<OddName> names = {
      {"Spaces", "  two  spaces and a trailing one "},
      {"TclAndShellSpecials", "{a} [b] $c \\d \"e\" ;f %g %s %n"},
      {"Japanese", "見積書（最終版）"},
      {"IdeographicSpace", "会議\u3000資料"},
      {"Emoji", "📄 report 🎉"},
      {"LeadingDash", "-rf --help"},
      {"Newline", "line\nbreak"},
      {"NotUtf8", "bad \xff\xfe \xc3 bytes \x80"},
      {"DotsOnly", ".."},
      // 251 + ".pdf" is the longest name a file can have; no output name fits.
      {"Longest", std::string(251, 'n')},
      // Room for "_merged.pdf" and "_compressed.pdf", not for a split folder.
      {"Long", std::string(236, 'l')},
      {"LongJapanese", [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "長";  // 240 bytes
         return s;
       }()},
  };
  return names;
}

class OddNameTest : public ::testing::TestWithParam<std::tuple<Op, std::size_t>> {};

TEST_P(OddNameTest, OutputNamedFromTheStemOrAClearFailure) {
  const Op op = std::get<0>(GetParam());
  const OddName& odd = odd_names()[std::get<1>(GetParam())];
  TempDir in, out;
  const std::string input = in / (odd.stem + ".pdf");
  write_pdf(input, text_pdf(2, "Odd"));
  write_pdf(in / "partner.pdf", text_pdf(1, "Partner"));
  FileSnapshot inputs({input, in / "partner.pdf"});

  const OpOutcome r = run_op(op, {input, in / "partner.pdf"}, out.path());
  const std::string expected = op == Op::merge    ? odd.stem + "_merged.pdf"
                               : op == Op::split  ? odd.stem + "_split_YYYYmmdd_HHMMSS"
                                                  : odd.stem + "_compressed.pdf";
  EXPECT_TRUE(inputs.changed().empty());
  EXPECT_TRUE(temporaries(out.path()).empty());
  if (expected.size() > 255) {
    ASSERT_TRUE(r.error) << "an output name of " << expected.size() << " bytes";
    EXPECT_NE(r.error->find("File name too long"), std::string::npos) << *r.error;
    EXPECT_TRUE(tree(out.path()).empty());
    return;
  }
  ASSERT_FALSE(r.error) << *r.error;
  const std::vector<std::string> written = tree(out.path());
  switch (op) {
    case Op::merge:
    case Op::compress:
      ASSERT_EQ(written, std::vector<std::string>{expected});
      EXPECT_EQ(r.outputs.at(0), out / expected);
      EXPECT_EQ(page_count(r.outputs[0]), op == Op::merge ? 3 : 2);
      break;
    case Op::split: {
      ASSERT_EQ(written.size(), 3u);
      const std::string folder = written[0];
      EXPECT_EQ(folder.substr(0, odd.stem.size() + 7), odd.stem + "_split_");
      EXPECT_EQ(folder.size(), expected.size());
      EXPECT_EQ(written[1], folder + "/" + odd.stem + "_page0001.pdf");
      EXPECT_EQ(written[2], folder + "/" + odd.stem + "_page0002.pdf");
      EXPECT_EQ(page_count(out / written[2]), 1);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, OddNameTest,
                         ::testing::Combine(::testing::ValuesIn(all_ops()),
                                            ::testing::Range<std::size_t>(0, odd_names().size())),
                         [](const auto& info) {
                           return std::string(op_name(std::get<0>(info.param))) + "_" +
                                  odd_names()[std::get<1>(info.param)].label;
                         });

// Two inputs whose names differ only in bytes a UTF-8 decoder would replace
// must stay two inputs: each page comes from its own file.
TEST(OddNames, InvalidUtf8NamesAreNeverMistakenForEachOther) {
  TempDir in, out;
  write_pdf(in / "x\xff.pdf", text_pdf(1, "First"));
  write_pdf(in / "x\xfe.pdf", text_pdf(2, "Second"));
  const OpOutcome r = run_op(Op::merge, {in / "x\xff.pdf", in / "x\xfe.pdf"}, out.path());
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.outputs.at(0), out / "x\xff_merged.pdf");
  const RunResult text = run({"pdftotext", r.outputs[0], "-"});
  EXPECT_NE(text.out.find("First 1"), std::string::npos);
  EXPECT_NE(text.out.find("Second 2"), std::string::npos);
}

}  // namespace
}  // namespace sheafly::test
