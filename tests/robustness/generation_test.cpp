// Objects of generation 1 and 2 (a content stream `4 1 obj`, a font `5 2
// obj`, a page tree `/Pages 4 2 R`), in plain and encrypted files, through
// every job. MuPDF finds an object by its number alone, so a written
// reference whose generation is not that of the object it names still reads
// well in MuPDF, while qpdf and poppler take it as null and pdf.js refuses the
// file. The outputs are therefore judged by qpdf, poppler and (where it is
// installed) pdf.js, never by MuPDF.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/raw_pdf.h"
#include "support/test_tools.h"

namespace sheafly::test {
namespace {

constexpr double IDENTICAL = std::numeric_limits<double>::infinity();

// The same bytes but for the generation digits of the objects in `gens`: their
// headers, every reference to them and their xref entries. Lengths and
// offsets hold; keys of AES-256 do not depend on an object's generation.
std::string with_generations(std::string pdf, const std::map<int, int>& gens) {
  auto replace_all = [&pdf](const std::string& from, const std::string& to, bool whole_number) {
    int found = 0;
    for (std::size_t at = pdf.find(from); at != std::string::npos; at = pdf.find(from, at + to.size())) {
      if (whole_number && at > 0 && std::isdigit(static_cast<unsigned char>(pdf[at - 1]))) continue;
      pdf.replace(at, from.size(), to);
      ++found;
    }
    return found;
  };
  for (const auto& [num, gen] : gens) {
    const std::string n = std::to_string(num), g = std::to_string(gen);
    if (replace_all("\n" + n + " 0 obj", "\n" + n + " " + g + " obj", false) != 1 ||
        replace_all(n + " 0 R", n + " " + g + " R", true) == 0)
      throw std::runtime_error("object " + n + " is not where the fixture expects it");
  }
  // The xref table: one subsection from 0, entries of 20 bytes.
  std::size_t at = pdf.rfind("\nxref\n");
  if (at == std::string::npos) throw std::runtime_error("no xref table");
  at = pdf.find('\n', at + 6) + 1;
  for (const auto& [num, gen] : gens) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", gen);
    pdf.replace(at + 20 * static_cast<std::size_t>(num) + 11, 5, digits);
  }
  return pdf;
}

struct GenerationCase {
  const char* name;
  std::vector<std::string> encrypt;  ///< qpdf's arguments after --encrypt '' owner; none: plain
  int content_gen, font_gen, page_tree_gen;
};

void PrintTo(const GenerationCase& c, std::ostream* os) { *os << c.name; }

// One page of text whose content is stored unfiltered, so that compress
// always gains and writes the file anew.
std::string write_fixture(const TempDir& dir, const GenerationCase& c) {
  std::string content;
  for (int line = 0; line < 30; ++line)
    content += "BT /F1 9 Tf 20 " + std::to_string(560 - 18 * line) + " Td (Line " + std::to_string(line + 1) +
               " of the generation fixture) Tj ET\n";
  RawPdf pdf;
  pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 580] /Contents 4 0 R "
          "/Resources << /Font << /F1 5 0 R >> >> >>");
  pdf.add_stream("", content);
  pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string file = dir / "plain.pdf";
  pdf.write(file, 1);
  if (!c.encrypt.empty()) {
    std::vector<std::string> argv = {"qpdf",     "--allow-weak-crypto", "--object-streams=disable",
                                     "--compress-streams=n", "--encrypt", "", "owner-only"};
    argv.insert(argv.end(), c.encrypt.begin(), c.encrypt.end());
    file = dir / "locked.pdf";
    argv.insert(argv.end(), {"--", dir / "plain.pdf", file});
    const RunResult r = run(argv);
    if (r.exit_code != 0) throw std::runtime_error("qpdf --encrypt: " + r.err);
  }
  // qpdf may have numbered the objects anew: ask it where they are.
  const PdfInspector inspect(file);
  const Json& page = inspect.page(0);
  auto num = [](const Json& ref) { return std::stoi(ref.string); };
  std::map<int, int> gens;
  if (c.content_gen) gens[num(page["/Contents"])] = c.content_gen;
  if (c.font_gen) gens[num(page["/Resources"]["/Font"]["/F1"])] = c.font_gen;
  if (c.page_tree_gen) gens[num(page["/Parent"])] = c.page_tree_gen;
  write_bytes(file, with_generations(read_bytes(file), gens));
  return file;
}

class GenerationTest : public ::testing::TestWithParam<GenerationCase> {};

TEST_P(GenerationTest, EveryJobWritesReferencesThatOtherReadersFollow) {
  TempDir in;
  const std::string file = write_fixture(in, GetParam());
  // The fixture itself reads the same in every reader.
  ASSERT_EQ(qpdf_check(file).exit_code, 0) << qpdf_check(file).out;
  const std::vector<std::string> text = page_texts(file);
  ASSERT_EQ(text.size(), 1u);
  ASSERT_NE(text[0].find("Line 30 of the generation fixture"), std::string::npos) << text[0];
  const Raster page = render_page(file, 1);

  struct Output {
    const char* job;
    std::string path;
    int pages;
  };
  TempDir out;
  for (const char* job : {"compress", "split", "merge"}) std::filesystem::create_directory(out / job);
  const CompressResult compressed = compress_pdf(file, nullptr, out / "compress");
  EXPECT_LT(compressed.new_size, compressed.original_size) << "the input was kept: nothing was written anew";
  const SplitResult split = split_pdf(file, nullptr, out / "split");
  ASSERT_EQ(split.total, 1);
  const std::vector<Output> outputs = {{"compress", compressed.out_path, 1},
                                       {"split", split.out_dir + "/" + list_dir(split.out_dir).at(0), 1},
                                       {"merge", merge_pdfs({file, file}, nullptr, out / "merge"), 2}};
  std::vector<std::string> paths = {file};
  for (const Output& o : outputs) paths.push_back(o.path);
  const std::vector<PdfjsText> pdfjs = pdfjs_page_texts(paths);
  ASSERT_EQ(pdfjs[0].error, "") << "pdf.js cannot read the fixture";

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output& o = outputs[i];
    SCOPED_TRACE(o.job);
    const RunResult check = qpdf_check(o.path);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const RunResult npages = run({"qpdf", "--show-npages", o.path});
    EXPECT_EQ(npages.out, std::to_string(o.pages) + "\n") << npages.err;
    EXPECT_EQ(page_texts(o.path), std::vector<std::string>(o.pages, text[0]));
    const std::vector<Raster> renders = render_pages(o.path);
    ASSERT_EQ(renders.size(), static_cast<std::size_t>(o.pages));
    for (const Raster& r : renders) EXPECT_EQ(psnr(r, page), IDENTICAL);
    if (pdfjs[0].available) {
      EXPECT_EQ(pdfjs[i + 1].error, "") << "pdf.js";
      EXPECT_EQ(pdfjs[i + 1].pages, std::vector<std::string>(o.pages, pdfjs[0].pages.at(0))) << "pdf.js";
    }
  }
}

// RC4's key for an object depends on its number and generation: there only
// objects without strings or streams change generation.
const GenerationCase kGenerationCases[] = {
    {"ContentAndFont", {}, 1, 2, 0},
    {"PageTree", {}, 0, 0, 2},
    {"Aes256", {"256"}, 1, 2, 2},
    {"Rc4PageTreeAndFont", {"128", "--use-aes=n"}, 0, 2, 2},
};

INSTANTIATE_TEST_SUITE_P(Files, GenerationTest, ::testing::ValuesIn(kGenerationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sheafly::test
