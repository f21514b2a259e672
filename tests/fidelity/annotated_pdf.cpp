/*
 * Builds a small PDF object by object as text and writes it to a path. Objects name each other by
 * number, so those that are referred to before their body can be written are reserved first and
 * set later. Annotations, widgets and appearance streams come first, then the pages that list
 * them, then the outline, the form and the named destinations, and last the catalog that ties them
 * together. The spec changes only the form dictionary; pages, annotations and outline are the same
 * in each file written.
 */
#include "annotated_pdf.h"

#include <vector>

#include "support/raw_pdf.h"

namespace sheafly::test {
namespace {

// Joins references into a PDF array; an empty list gives "[ ]", which is still a valid array.
std::string array_of(const std::vector<int>& nums) {
  std::string out = "[";
  for (int n : nums) {
    out += ' ';
    out += ref(n);
  }
  return out + " ]";
}

// An appearance stream: a form XObject drawing `text` in the field font.
int appearance(RawPdf& pdf, int font, const std::string& text) {
  // The stream carries its own /Helv resource, so it can be drawn without the form's /DR. The text
  // goes into a PDF literal string as it is, so it must hold no backslash or unbalanced
  // parenthesis.
  const int num = pdf.reserve();
  pdf.set_stream(num, "/Type /XObject /Subtype /Form /BBox [0 0 120 20] /Resources << /Font << /Helv " +
                          ref(font) + " >> >>",
                 "BT /Helv 10 Tf 2 6 Td (" + text + ") Tj ET");
  return num;
}

}  // namespace

void write_annotated_pdf(const std::string& path, const AnnotatedSpec& spec) {
  RawPdf pdf;
  // The links, /Parent and /P entries below need these numbers long before the bodies can be
  // written.
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  const int p1 = pdf.reserve(), p2 = pdf.reserve(), p3 = pdf.reserve();
  const int helv = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int zadb = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");
  const int cour = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");

  // Left open on purpose: each page adds its /Contents and /Annots and closes the dictionary
  // itself.
  const std::string page_dict = "/Type /Page /Parent " + ref(pages) +
                                " /MediaBox [0 0 300 300] /Resources << /Font << /F1 " + ref(helv) + " >> >>";
  auto contents = [&](const std::string& marker) {
    const int num = pdf.reserve();
    pdf.set_stream(num, "", "BT /F1 14 Tf 20 260 Td (" + marker + ") Tj ET");
    return num;
  };

  // Page 1.
  const int link_p3 = pdf.add("<< /Type /Annot /Subtype /Link /Rect [20 200 80 215] /Border [0 0 0] /Dest [" +
                              ref(p3) + " /XYZ 0 300 0] >>");
  // The target is a name, not a page. It resolves only through the /Dests name tree, so a copy
  // that drops or mixes up the names loses the link.
  const int link_named = pdf.add(
      "<< /Type /Annot /Subtype /Link /Rect [20 180 80 195] /A << /S /GoTo /D (chap2) >> >>");
  const int link_uri = pdf.add(
      "<< /Type /Annot /Subtype /Link /Rect [20 160 80 175] /A << /S /URI /URI (https://example.org/sheafly) >> >>");
  // Note and popup point at each other (/Popup one way, /Parent the other), so both numbers must
  // exist before either body is set.
  const int note = pdf.reserve(), popup = pdf.reserve();
  pdf.set(note, "<< /Type /Annot /Subtype /Text /Rect [200 200 220 220] /Contents (P1-note) /P " + ref(p1) +
                    " /Popup " + ref(popup) + " >>");
  pdf.set(popup, "<< /Type /Annot /Subtype /Popup /Rect [220 120 300 200] /Parent " + ref(note) + " /P " +
                     ref(p1) + " >>");
  // The quad's corners run upper left, upper right, lower left, lower right, the order viewers use
  // in practice. It covers the page's marker text, whose baseline is at y = 260.
  const int highlight = pdf.add("<< /Type /Annot /Subtype /Highlight /Rect [20 255 120 275] /QuadPoints [20 275 "
                                "120 275 20 255 120 255] /C [1 1 0] /Contents (P1-highlight) /P " + ref(p1) + " >>");
  // Field and widget share one dictionary. The field has its own /DA, so a form's default
  // appearance has no bearing on it.
  const int name_field = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Alice) /Rect [20 100 140 120] "
                                 "/P " + ref(p1) + " /DA (/Helv 10 Tf 0 g) /AP << /N " +
                                 ref(appearance(pdf, helv, "Alice")) + " >> >>");
  // One appearance for each state of the checkbox; /AS below chooses the empty one. In
  // ZapfDingbats the character 4 is a check mark.
  const int yes = pdf.reserve(), off = pdf.reserve();
  pdf.set_stream(yes, "/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Resources << /Font << /ZaDb " + ref(zadb) +
                          " >> >>",
                 "BT /ZaDb 14 Tf 3 4 Td (4) Tj ET");
  pdf.set_stream(off, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
  const int agree = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Off /AS /Off "
                            "/Rect [20 70 40 90] /P " + ref(p1) + " /MK << /CA (4) >> /DA (/ZaDb 0 Tf 0 g) "
                            "/AP << /N << /Yes " + ref(yes) + " /Off " + ref(off) + " >> >> >>");

  // Page 2.
  const int link_p1 = pdf.add("<< /Type /Annot /Subtype /Link /Rect [20 200 80 215] /Dest [" + ref(p1) + " /Fit] >>");
  // One field with a widget on page 2 and another on page 3. Name, type and value stand only on
  // the parent, so a widget copied without it would lose all three.
  const int address = pdf.reserve(), address_w2 = pdf.reserve(), address_w3 = pdf.reserve();
  const int person = pdf.reserve(), age = pdf.reserve();
  pdf.set(address_w2, "<< /Type /Annot /Subtype /Widget /Parent " + ref(address) + " /Rect [20 100 140 120] /P " +
                          ref(p2) + " /AP << /N " + ref(appearance(pdf, helv, "Main Street")) + " >> >>");
  // The parent gives only the first half of the full name "person.age". Neither of the two has a
  // /DA, so the text falls back on the form's.
  pdf.set(age, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (age) /Parent " + ref(person) +
                   " /Rect [20 70 140 90] /P " + ref(p2) + " >>");
  pdf.set(person, "<< /T (person) /Kids [" + ref(age) + "] >>");
  // An annotation that is no form field: it has a /DA but stays out of /Fields.
  const int free_text = pdf.add("<< /Type /Annot /Subtype /FreeText /Rect [150 150 290 180] /Contents (P2-only) "
                                "/DA (/Helv 12 Tf 0 g) /P " + ref(p2) + " >>");

  // Page 3.
  const int link_chap1 = pdf.add("<< /Type /Annot /Subtype /Link /Rect [20 200 80 215] /Dest (chap1) >>");
  pdf.set(address_w3, "<< /Type /Annot /Subtype /Widget /Parent " + ref(address) + " /Rect [20 100 140 120] /P " +
                          ref(p3) + " /AP << /N " + ref(appearance(pdf, helv, "Main Street")) + " >> >>");
  pdf.set(address, "<< /FT /Tx /T (address) /V (Main Street) /Kids " + array_of({address_w2, address_w3}) + " >>");
  // A signed signature field; its signature refers back to the catalog,
  // which must not come along with the field.
  const int signature = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (signature) /Rect [20 40 140 60] /P " +
                                ref(p3) + " /V << /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                                "/ByteRange [0 10 20 10] /Contents <00> /Reference [<< /Type /SigRef "
                                "/TransformMethod /DocMDP /TransformParams << /P 2 /V /1.2 >> /Data " +
                                ref(catalog) + " >>] >> >>");
  const int square = pdf.add("<< /Type /Annot /Subtype /Square /Rect [150 150 290 180] /C [1 0 0] "
                             "/Contents (P3-only) /P " + ref(p3) + " >>");

  // The popup is listed beside its note and counts as an annotation of its own, which makes eight
  // here and four on each of the other pages. Tests compare these counts.
  pdf.set(p1, "<< " + page_dict + " /Contents " + ref(contents("P1CONTENT")) + " /Annots " +
                  array_of({link_p3, link_named, link_uri, note, popup, highlight, name_field, agree}) + " >>");
  pdf.set(p2, "<< " + page_dict + " /Contents " + ref(contents("P2CONTENT")) + " /Annots " +
                  array_of({link_p1, address_w2, age, free_text}) + " >>");
  pdf.set(p3, "<< " + page_dict + " /Contents " + ref(contents("P3CONTENT")) + " /Annots " +
                  array_of({link_chap1, address_w3, signature, square}) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids " + array_of({p1, p2, p3}) + " /Count 3 >>");

  // Outline.
  const int outlines = pdf.reserve(), ch1 = pdf.reserve(), s11 = pdf.reserve(), s12 = pdf.reserve();
  const int ch2 = pdf.reserve(), deep = pdf.reserve(), deeper = pdf.reserve();
  // /Count is the number of entries visible when the outline opens: both chapters and the two
  // sections of the open first one, so 4.
  pdf.set(outlines, "<< /Type /Outlines /First " + ref(ch1) + " /Last " + ref(ch2) + " /Count 4 >>");
  pdf.set(ch1, "<< /Title (Chapter 1) /Parent " + ref(outlines) + " /Next " + ref(ch2) + " /First " + ref(s11) +
                   " /Last " + ref(s12) + " /Count 2 /Dest [" + ref(p1) + " /Fit] >>");
  // The entries name their targets in three ways: by a named destination here, by a GoTo action in
  // the next one, and by an explicit array in the others.
  pdf.set(s11, "<< /Title (Section 1.1) /Parent " + ref(ch1) + " /Next " + ref(s12) + " /Dest (chap2) >>");
  pdf.set(s12, "<< /Title (Section 1.2) /Parent " + ref(ch1) + " /Prev " + ref(s11) + " /A << /S /GoTo /D [" +
                   ref(p3) + " /Fit] >> >>");
  // A negative count marks a closed entry. Opening it would show two: Deep, and Deeper, because
  // Deep is itself open with a count of 1.
  pdf.set(ch2, "<< /Title (Chapter 2) /Parent " + ref(outlines) + " /Prev " + ref(ch1) + " /First " + ref(deep) +
                   " /Last " + ref(deep) + " /Count -2 /Dest [" + ref(p2) + " /Fit] >>");
  pdf.set(deep, "<< /Title (Deep) /Parent " + ref(ch2) + " /First " + ref(deeper) + " /Last " + ref(deeper) +
                    " /Count 1 /Dest [" + ref(p3) + " /Fit] >>");
  pdf.set(deeper, "<< /Title (Deeper) /Parent " + ref(deep) + " /Dest [" + ref(p1) + " /Fit] >>");

  std::string fonts = "/Helv " + ref(helv) + " /ZaDb " + ref(zadb);
  // The slash is added here, so the spec gives the bare name. The font behind it is Courier
  // whatever the name.
  if (!spec.extra_font.empty()) fonts += " /" + spec.extra_font + " " + ref(cour);
  // Only root fields are listed: address and person stand for their kids, and adding the widgets
  // too would list them twice. /SigFlags 3 says that signatures exist and that the file should
  // only be appended to.
  const int form = pdf.add("<< /Fields " + array_of({name_field, agree, address, person, signature}) + " /DR << /Font << " +
                           fonts + " >> >> /DA (" + spec.da + ") /SigFlags 3" +
                           (spec.need_appearances ? " /NeedAppearances true" : "") + " >>");
  // A name tree's keys must be in sorted order, since readers may search it by halves; a name
  // added here has to keep that order.
  const int dests = pdf.add("<< /Names [(chap1) [" + ref(p1) + " /Fit] (chap2) [" + ref(p2) +
                            " /XYZ 0 300 null]] >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " /Outlines " + ref(outlines) + " /AcroForm " +
                       ref(form) + " /Names << /Dests " + ref(dests) + " >> /PageMode /UseOutlines >>");
  pdf.write(path, catalog);
}

}  // namespace sheafly::test
