// A three-page PDF with everything a page copy can lose: links of every kind,
// a note with its popup, a highlight, free text, form widgets, a field whose
// widgets sit on two pages, named destinations and a nested outline.
#pragma once

#include <string>

namespace sheafly::test {

struct AnnotatedSpec {
  std::string da = "/Helv 0 Tf 0 g";  ///< the form's default appearance
  bool need_appearances = false;
  std::string extra_font = "";        ///< another /DR font name, e.g. "Cour"
};

/// Page 1 ("P1CONTENT"): a link to page 3 (explicit), a link to the named
/// destination "chap2" (page 2) through a GoTo action, a URI link, a note
/// "P1-note" and its popup (both listed), a highlight "P1-highlight", the
/// text field "name" (value "Alice") and the checkbox "agree". 8 annotations.
/// Page 2 ("P2CONTENT"): a link to page 1, the first widget of the text field
/// "address", the field "person.age" and free text "P2-only". 4 annotations.
/// Page 3 ("P3CONTENT"): a link to the named destination "chap1" (page 1),
/// the second widget of "address", the signed signature field "signature"
/// and a square "P3-only". 4 annotations.
/// Outline: Chapter 1 (p1) > {Section 1.1 (chap2), Section 1.2 (GoTo p3)};
/// Chapter 2 (p2, closed) > Deep (p3) > Deeper (p1).
void write_annotated_pdf(const std::string& path, const AnnotatedSpec& spec = {});

}  // namespace sheafly::test
