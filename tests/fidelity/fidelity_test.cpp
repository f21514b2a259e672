// Merge and split keep what hangs on the pages they copy: annotations, links,
// form fields and (merge) outlines, each still pointing where it should.
// Outputs are read with pikepdf through inspect_pdf.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "annotated_pdf.h"
#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

// Runs the script on one file, passing the markers as further arguments, and parses what it
// prints. A failing script throws with its error output, so a test can't go on with empty facts.
Json inspect(const std::string& pdf, const std::vector<std::string>& markers = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", INSPECT_PDF, pdf};
  argv.insert(argv.end(), markers.begin(), markers.end());
  const RunResult result = run(argv);
  if (result.exit_code != 0) throw std::runtime_error("inspect_pdf.py " + pdf + ": " + result.err);
  return Json::parse(result.out);
}

std::vector<int> annotations_per_page(const Json& facts) {
  std::vector<int> counts;
  for (const Json& page : facts["pages"].items) counts.push_back(static_cast<int>(page["annots"].number));
  return counts;
}

// Each link as "3" (page index), "none" (inert), "-1" (dangling) or "uri:…".
std::string describe(const Json& link) {
  // The URI is looked at before the target, so a web link never reads as "none".
  if (!link["uri"].is_null()) return "uri:" + link["uri"].string;
  if (link["target"].is_null()) return "none";
  return std::to_string(static_cast<int>(link["target"].number));
}

// A page without links still adds an empty list, which keeps the outer index equal to the page
// index.
std::vector<std::vector<std::string>> links_per_page(const Json& facts) {
  std::vector<std::vector<std::string>> out;
  for (const Json& page : facts["pages"].items) {
    out.emplace_back();
    for (const Json& link : page["links"].items) out.back().push_back(describe(link));
  }
  return out;
}

// Outline entries as "depth title -> target".
std::vector<std::string> outline_of(const Json& facts) {
  std::vector<std::string> out;
  for (const Json& e : facts["outline"].items)
    out.push_back(std::to_string(static_cast<int>(e["depth"].number)) + " " + e["title"].string + " -> " +
                  (e["target"].is_null() ? "none" : std::to_string(static_cast<int>(e["target"].number))));
  return out;
}

// Sorted, so that comparisons don't depend on the order of the fields in the form.
std::vector<std::string> field_names(const Json& facts) {
  std::vector<std::string> names;
  for (const Json& n : facts["form"]["names"].items) names.push_back(n.string);
  std::sort(names.begin(), names.end());
  return names;
}

// The rules any merged or split file must meet, whatever its input: qpdf accepts it, each
// annotation's /P is its own page, popups are paired, no link or outline entry dangles, and form
// and pages agree on the widgets. These are EXPECTs, so one call reports all the breaches.
void expect_sound(const std::string& pdf, const Json& facts) {
  const RunResult check = qpdf_check(pdf);
  EXPECT_EQ(check.exit_code, 0) << pdf << "\n" << check.out << check.err;
  int page = 0;
  for (const Json& p : facts["pages"].items) {
    EXPECT_EQ(p["bad_p"].number, 0) << pdf << ": annotations whose /P is another page, page " << page;
    EXPECT_EQ(p["popups_paired"].number, p["popups"].number) << pdf << ": popups not paired, page " << page;
    for (const Json& link : p["links"].items) EXPECT_NE(describe(link), "-1") << pdf << ": dangling link, page " << page;
    ++page;
  }
  for (const std::string& entry : outline_of(facts))
    EXPECT_EQ(entry.find("-> -1"), std::string::npos) << pdf << ": dangling outline entry " << entry;
  const Json& form = facts["form"];
  EXPECT_EQ(form["widgets_not_in_fields"].number, 0) << pdf;
  EXPECT_EQ(form["field_widgets_not_on_pages"].number, 0) << pdf;
  // A set drops repeated names, so it is smaller than the list when two fields share a full name.
  const std::vector<std::string> names = field_names(facts);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << pdf << ": field names repeat";
}

// Must stay equal to the URI written by write_annotated_pdf, with the prefix describe adds.
const std::string URI = "uri:https://example.org/sheafly";

TEST(Fidelity, MergeKeepsEveryInputsAnnotationsLinksFieldsAndOutlineApart) {
  TempDir in, out;
  const std::string a = in / "a.pdf", plain = in / "plain.pdf";
  write_annotated_pdf(a);
  write_pdf(plain, text_pdf(1, "C"));

  // The same file twice: two independent copies of everything.
  const std::string merged = merge_pdfs({a, a, plain}, nullptr, out.path());
  const Json facts = inspect(merged);
  expect_sound(merged, facts);

  EXPECT_EQ(page_count(merged), 7);
  // The first copy takes pages 0 to 2, the second 3 to 5 and the plain file page 6, so each target
  // of the second copy is 3 higher: the link to page 2 becomes 5. Both copies define "chap1" and
  // "chap2", and each named link must still reach its own copy's page.
  EXPECT_EQ(annotations_per_page(facts), (std::vector<int>{8, 4, 4, 8, 4, 4, 0}));
  EXPECT_EQ(links_per_page(facts), (std::vector<std::vector<std::string>>{
                                       {"2", "1", URI}, {"0"}, {"0"}, {"5", "4", URI}, {"3"}, {"3"}, {}}));
  EXPECT_EQ(outline_of(facts), (std::vector<std::string>{
                                   "0 Chapter 1 -> 0", "1 Section 1.1 -> 1", "1 Section 1.2 -> 2",
                                   "0 Chapter 2 -> 1", "1 Deep -> 2", "2 Deeper -> 0",
                                   "0 Chapter 1 -> 3", "1 Section 1.1 -> 4", "1 Section 1.2 -> 5",
                                   "0 Chapter 2 -> 4", "1 Deep -> 5", "2 Deeper -> 3"}));
  // A count of -2 is the closed Chapter 2, in each copy; entries without children read as 0.
  std::vector<int> counts;
  for (const Json& e : facts["outline"].items) counts.push_back(static_cast<int>(e["count"].number));
  EXPECT_EQ(counts, (std::vector<int>{2, 0, 0, -2, 1, 0, 2, 0, 0, -2, 1, 0})) << "open and closed entries keep their state";

  // The suffix goes on the root of a repeated field: "person_2.age", not "person.age_2".
  EXPECT_EQ(field_names(facts), (std::vector<std::string>{"address", "address_2", "agree", "agree_2", "name",
                                                          "name_2", "person.age", "person_2.age", "signature",
                                                          "signature_2"}));
  // Six widgets for each copy: name, agree, two of address, age and signature.
  EXPECT_EQ(facts["form"]["widgets_on_pages"].number, 12);
}

TEST(Fidelity, SplitPageKeepsItsOwnAnnotationsAndFieldsAndNothingOfOtherPages) {
  TempDir in, out;
  const std::string a = in / "a.pdf";
  write_annotated_pdf(a);
  const SplitResult result = split_pdf(a, nullptr, out.path());
  ASSERT_EQ(result.total, 3);

  // Strings that each occur on one page of the source. Finding one in another page's file would
  // show that a foreign object came along.
  const std::vector<std::string> markers{"P1CONTENT", "P1-note", "P1-highlight", "Alice",
                                         "P2CONTENT", "P2-only", "P3CONTENT",    "P3-only"};
  struct Expected {
    std::vector<std::string> links;
    std::vector<std::string> fields;
    std::set<std::string> markers;
  };
  // Links to other pages become inert; the URI link stays.
  const Expected expected[] = {
      {{"none", "none", URI}, {"agree", "name"}, {"P1CONTENT", "P1-note", "P1-highlight", "Alice"}},
      {{"none"}, {"address", "person.age"}, {"P2CONTENT", "P2-only"}},
      {{"none"}, {"address", "signature"}, {"P3CONTENT", "P3-only"}},
  };
  // The same as in the source: a link that has lost its target stays as an annotation.
  const int annotations[] = {8, 4, 4};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    // Page numbers in the names start at 1 and fill four digits; the fixed zeros here are enough
    // for three pages.
    const std::string page = result.out_dir + "/a_page000" + std::to_string(i + 1) + ".pdf";
    const Json facts = inspect(page, markers);
    expect_sound(page, facts);
    EXPECT_EQ(annotations_per_page(facts), std::vector<int>{annotations[i]});
    EXPECT_EQ(links_per_page(facts), std::vector<std::vector<std::string>>{expected[i].links});
    EXPECT_EQ(field_names(facts), expected[i].fields);
    std::set<std::string> found;
    for (const Json& m : facts["markers"].items) found.insert(m.string);
    EXPECT_EQ(found, expected[i].markers) << "only this page's objects are in its file";
    EXPECT_TRUE(facts["outline"].items.empty());
  }
}

TEST(Fidelity, MergedFormGathersEveryInputsSettings) {
  TempDir in, out;
  const std::string a = in / "a.pdf", b = in / "b.pdf";
  write_annotated_pdf(a);
  // Differs from the first file only in its form settings, so whatever changes in the merged form
  // comes from these.
  write_annotated_pdf(b, {.da = "/Cour 9 Tf 0 g", .need_appearances = true, .extra_font = "Cour"});

  const std::string merged = merge_pdfs({a, b}, nullptr, out.path());
  const Json facts = inspect(merged);
  expect_sound(merged, facts);
  const Json& form = facts["form"];
  // One input asking for it is enough: the first doesn't. The default appearance is the first
  // input's, and fonts that both inputs name are listed once.
  EXPECT_TRUE(form["need_appearances"].boolean);
  EXPECT_EQ(form["da"].string, "/Helv 0 Tf 0 g");
  std::vector<std::string> fonts;
  for (const Json& f : form["dr_fonts"].items) fonts.push_back(f.string);
  EXPECT_EQ(fonts, (std::vector<std::string>{"/Cour", "/Helv", "/ZaDb"}));

  // The second input's default appearance travels with its fields that had none.
  std::vector<std::string> roots;
  // Fields with their own /DA keep it in both copies. The first input's other fields stay without
  // one, as the merged form already has their default; the second input's would otherwise change
  // from Courier 9 to that default, so it is written on their roots.
  for (const Json& r : form["roots"].items) roots.push_back(r["name"].string + " " + r["da"].string);
  EXPECT_EQ(roots, (std::vector<std::string>{
                       "name /Helv 10 Tf 0 g", "agree /ZaDb 0 Tf 0 g", "address ", "person ", "signature ",
                       "name_2 /Helv 10 Tf 0 g", "agree_2 /ZaDb 0 Tf 0 g", "address_2 /Cour 9 Tf 0 g",
                       "person_2 /Cour 9 Tf 0 g", "signature_2 /Cour 9 Tf 0 g"}));
}

// Real documentation PDFs that Debian packages install (scripts/setup brings
// them): hyperref links and nested outlines from two pdfTeX documents. Where
// the benchmark corpus is built (bench/make-corpus), three LaTeX form examples
// join them: real forms with their fields and widgets.
class RealFiles : public ::testing::Test {
 protected:
  // A missing package fails here, and a fatal failure in SetUp keeps the test body from running.
  // The forms are optional: those not found are left out, and the tests run on the rest.
  void SetUp() override {
    for (const std::string& f : {spec_, manual_})
      ASSERT_TRUE(std::filesystem::exists(f)) << f << " missing: run scripts/setup";
    for (const char* name : {"l3pdffield-textfield.pdf", "l3pdffield-checkbox.pdf", "l3pdffield-action.pdf"}) {
      const std::string form = std::string(BENCH_CORPUS) +
                               "/usr/share/doc/texlive-doc/latex/pdfmanagement-testphase/" + name;
      if (std::filesystem::exists(form)) forms_.push_back(form);
    }
  }
  const std::string spec_ = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";  // with GLib
  const std::string manual_ = "/usr/share/R/doc/manual/R-FAQ.pdf";                        // r-doc-pdf
  std::vector<std::string> forms_;
};

// A source's link or outline target, as it must read in an output whose
// pages `first`.. are that source's pages `first_source`.. (`count` of them).
std::string moved(const std::string& target, int first_source, int count, int first) {
  // Inert and web links don't depend on page numbers; rfind from position 0 is a test for the
  // prefix.
  if (target == "none" || target.rfind("uri:", 0) == 0) return target;
  const int page = std::stoi(target);
  // With source pages 3 to 6 landing at 10, target 5 becomes 12 and target 7 becomes "none". A
  // target of -1, dangling in the source already, is expected to be inert too.
  if (page < first_source || page >= first_source + count) return "none";
  return std::to_string(page - first_source + first);
}

TEST_F(RealFiles, MergeKeepsEveryAnnotationLinkFieldAndOutlineEntry) {
  TempDir out;
  std::vector<std::string> inputs{spec_, manual_};
  inputs.insert(inputs.end(), forms_.begin(), forms_.end());
  inputs.push_back(inputs.back());  // one twice: its fields must be renamed
  const std::string merged = merge_pdfs(inputs, nullptr, out.path());
  const Json facts = inspect(merged);
  expect_sound(merged, facts);

  // The expected facts are gathered from the inputs in merge order and compared as a whole after
  // the loop, so the test needs no fixed numbers from files that may change with their packages.
  std::vector<int> annotations;
  std::vector<std::vector<std::string>> links;
  std::vector<std::string> outline;
  std::size_t fields = 0;
  // The merged page at which the current input begins; it grows by each input's page count.
  int first = 0;
  for (const std::string& input : inputs) {
    const Json source = inspect(input);
    const std::vector<int> counts = annotations_per_page(source);
    const int pages = static_cast<int>(counts.size());
    annotations.insert(annotations.end(), counts.begin(), counts.end());
    for (auto& page : links_per_page(source)) {
      // All of the input's pages are copied, so a valid target is only shifted: page 2 of an input
      // that begins at 40 becomes 42.
      for (std::string& link : page) link = moved(link, 0, pages, first);
      links.push_back(page);
    }
    for (const Json& e : source["outline"].items)
      outline.push_back(std::to_string(static_cast<int>(e["depth"].number)) + " " + e["title"].string + " -> " +
                        (e["target"].is_null() ? "none"
                                               : moved(std::to_string(static_cast<int>(e["target"].number)), 0,
                                                       pages, first)));
    // Only the number of fields is compared, because names that repeat between inputs are changed
    // by the merge.
    fields += source["form"]["names"].items.size();
    first += pages;
  }
  EXPECT_EQ(annotations_per_page(facts), annotations);
  EXPECT_EQ(links_per_page(facts), links);
  EXPECT_EQ(outline_of(facts), outline);
  EXPECT_EQ(field_names(facts).size(), fields);
}

// Each page file is read back on its own: the long manual is left to merge.
TEST_F(RealFiles, SplitKeepsEachPagesAnnotationsAndLinksWithinIt) {
  std::vector<std::string> files{spec_};
  files.insert(files.end(), forms_.begin(), forms_.end());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TempDir out;
    const Json source = inspect(file);
    const SplitResult result = split_pdf(file, nullptr, out.path());
    const std::vector<int> counts = annotations_per_page(source);
    const std::vector<std::vector<std::string>> source_links = links_per_page(source);
    // Fatal, because the loop below takes one output file for each source page.
    ASSERT_EQ(result.total, static_cast<int>(counts.size()));
    const std::string stem = std::filesystem::path(file).stem().string();
    std::size_t fields = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      char name[32];
      // Pads to four digits, so the twelfth page of x.pdf is sought as "x_page0012.pdf".
      std::snprintf(name, sizeof name, "_page%04zu.pdf", i + 1);
      const std::string page = result.out_dir + "/" + stem + name;
      const Json facts = inspect(page);
      expect_sound(page, facts);
      EXPECT_EQ(annotations_per_page(facts), std::vector<int>{counts[i]}) << page;
      std::vector<std::string> links = source_links[i];
      // The output holds source page i alone, as its page 0. With i = 4, a link to page 4 becomes
      // "0" and one to page 5 becomes "none".
      for (std::string& link : links) link = moved(link, static_cast<int>(i), 1, 0);
      EXPECT_EQ(links_per_page(facts), std::vector<std::vector<std::string>>{links}) << page;
      fields += facts["form"]["names"].items.size();
    }
    // The sum equals the source's count only while each field has its widgets on a single page:
    // one spread over two pages, like "address" in the annotated PDF, would be counted in both
    // files.
    EXPECT_EQ(fields, source["form"]["names"].items.size()) << "every field lands in the file of its widgets' page";
  }
}

}  // namespace
}  // namespace sheafly
