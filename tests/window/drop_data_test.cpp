// Drop data as tkdnd hands it over, and the uri-lists file managers send.
#include "drop_data.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_tools.h"

namespace sheafly::test {
namespace {

class DropDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "My Files/b.pdf", "REPORT.PDF",
                             "notes.txt", "a{b}.pdf", "x}y.pdf", "日本　語.pdf", "$x[1];\"q\"\\.pdf",
                             "my {x}.pdf", "report.pdf.bak"}) {
      std::filesystem::path p = std::filesystem::path(dir.path()) / name;
      std::filesystem::create_directories(p.parent_path());
      write_bytes(p.string(), "%PDF-1.4\n");
    }
    std::filesystem::create_directory(dir / "folder.pdf");
  }
  std::string at(const std::string& name) const { return dir / name; }
  TempDir dir;
};

TEST_F(DropDataTest, TableOfDrops) {
  const std::string d = dir.path();
  struct Case {
    std::string data;
    std::vector<std::string> expected;
  } cases[] = {
      {d + "/a.pdf " + d + "/b.pdf", {at("a.pdf"), at("b.pdf")}},
      // braced elements come before bare ones
      {d + "/a.pdf {" + d + "/My Files/b.pdf} " + d + "/c.pdf",
       {at("My Files/b.pdf"), at("a.pdf"), at("c.pdf")}},
      // folders, other types and missing files vanish silently
      {d + "/folder.pdf " + d + "/notes.txt " + d + "/gone.pdf " + d + "/report.pdf.bak", {}},
      {d + "/REPORT.PDF", {at("REPORT.PDF")}},
      {"{} " + d + "/a.pdf", {at("a.pdf")}},
      {"", {}},
      // Tcl never braces for U+3000: it belongs to the name
      {d + "/日本　語.pdf", {at("日本　語.pdf")}},
      // names as Tcl's list quoting writes them
      {d + "/a{b}.pdf", {at("a{b}.pdf")}},
      {d + "/x\\}y.pdf", {at("x}y.pdf")}},
      {"{" + d + "/$x[1];\"q\"\\.pdf}", {at("$x[1];\"q\"\\.pdf")}},
      {"{" + d + "/my {x}.pdf}", {at("my {x}.pdf")}},
      {d + "/a.pdf\t" + d + "/b.pdf\n", {at("a.pdf"), at("b.pdf")}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_drop_data(c.data), c.expected) << c.data;
}

TEST_F(DropDataTest, TextThatIsNoListIsCutAtBracedStretches) {
  // "{a}b" is no Tcl list; the braced stretch still counts as an element.
  std::string data = "{";
  data.append(at("a.pdf")).append("}").append(at("b.pdf")).append(" {").append(at("c.pdf"));
  EXPECT_EQ(parse_drop_data(data), (std::vector<std::string>{at("a.pdf"), at("b.pdf")}));
}

TEST(UriList, DecodesAsFileManagersWriteIt) {
  struct Case {
    std::string body;
    std::vector<std::string> expected;
  } cases[] = {
      {"file:///tmp/a.pdf\r\nfile:///tmp/my%20file.pdf\r\n", {"/tmp/a.pdf", "/tmp/my file.pdf"}},
      {"file:///tmp/%E6%97%A5%E6%9C%AC%E3%80%80%E8%AA%9E.pdf", {"/tmp/日本　語.pdf"}},
      {"# a comment\nfile://host/tmp/%7Bx%7D.pdf\n\n", {"/tmp/{x}.pdf"}},
      {"file:///tmp/100%25.pdf\nfile:///tmp/odd%zz.pdf", {"/tmp/100%.pdf", "/tmp/odd%zz.pdf"}},
      {"/plain/path.pdf", {"/plain/path.pdf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_uri_list(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace sheafly::test
