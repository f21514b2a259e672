// Writes small PDFs, one per shape the operations treat differently, as the
// starting corpus of the fuzzers: plain text pages, every image kind compress
// looks at, nested forms and an inherited page tree.
#include <cstdio>
#include <string>
#include <vector>

#include "support/pdf_fixture.h"

using namespace sheafly::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, PdfSpec>> seeds;

  seeds.emplace_back("text", text_pdf(2));

  PdfSpec images = text_pdf(3);
  images.images = {{64, 64}, {60, 80, ColorSpace::gray}, {70, 70, ColorSpace::rgb, 8, Filter::dct}};
  images.images[2].jpeg_quality = 80;
  images.pages[0].images = {{0}, {1}};
  images.pages[1].images = {{2}, {0}};
  seeds.emplace_back("images", images);

  PdfSpec forms = text_pdf(2);
  forms.images = {{56, 56, ColorSpace::indexed}};
  forms.pages[0].images = {{0, 3}};
  forms.pages[1].images = {{0, 1}};
  seeds.emplace_back("forms", forms);

  PdfSpec inherited = text_pdf(3);
  inherited.inherited = true;
  inherited.pages[1].rotate = 90;
  seeds.emplace_back("inherited", inherited);

  PdfSpec masks = text_pdf(1);
  masks.images = {{52, 52}, {64, 64, ColorSpace::gray, 1}, {60, 60, ColorSpace::cmyk}};
  masks.images[0].soft_mask = true;
  masks.images[1].stencil = true;
  masks.images[2].decode_array = true;
  masks.pages[0].images = {{0}, {1}, {2}};
  seeds.emplace_back("masks", masks);

  PdfSpec bits = text_pdf(1);
  bits.images = {{50, 50, ColorSpace::rgb, 4}, {50, 50, ColorSpace::gray, 16}, {60, 60, ColorSpace::lab}};
  bits.pages[0].images = {{0}, {1}, {2}};
  seeds.emplace_back("bits", bits);

  for (const auto& [name, spec] : seeds) write_pdf(dir + "/" + name + ".pdf", spec);
  return 0;
}
