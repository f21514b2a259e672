// Equal objects merged: which references end up naming which object, for
// objects that refer to themselves or to each other in a ring, and for
// streams whose dictionaries are equal but whose bytes are not.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "operations/pdf/write/deduplicate.h"
#include "support/raw_pdf.h"

namespace sheafly {
namespace {

using namespace test;

// Objects 4 and up are the case's; the catalog lists them in order in a
// holder array (object 3), whose entries tell where each reference points
// after the merge.
struct Case {
  const char* name;
  std::vector<std::string> objects;  ///< bodies of objects 4, 5, ...
  std::vector<int> expected;         ///< what the holder names afterwards, in order
};

std::string stream(const std::string& dict, const std::string& bytes) {
  return "<< " + dict + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream";
}

std::vector<int> merged_references(const Case& k) {
  RawPdf pdf;
  pdf.add("<< /Type /Catalog /Pages 2 0 R /Holder 3 0 R >>");
  pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
  std::string holder = "[";
  for (std::size_t i = 0; i < k.objects.size(); ++i) (holder += ' ') += ref(static_cast<int>(i) + 4);
  holder += " ]";
  pdf.add(holder);
  for (const std::string& body : k.objects) pdf.add(body);
  const std::string bytes = pdf.bytes(1);

  fz_context* c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!c) throw std::runtime_error("cannot create a MuPDF context");
  std::vector<int> refs;
  {
    pdf::HeldStream file(c, pdf::call(c, fz_open_memory, reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size()));
    pdf::HeldDocument doc(c, pdf::call(c, pdf_open_document_with_stream, file.get()));
    pdf::merge_equal_objects(c, doc.get(), [&](int num) {
      return pdf::HeldBuffer(c, pdf::call(c, pdf_load_raw_stream_number, doc.get(), num));
    });
    pdf::HeldObj held(c, pdf::call(c, pdf_load_object, doc.get(), 3));
    for (int i = 0; i < pdf_array_len(c, held.get()); ++i) refs.push_back(pdf_to_num(c, pdf_array_get(c, held.get(), i)));
  }
  fz_drop_context(c);
  return refs;
}

TEST(MergeEqualObjects, CyclesAndStreamsMergeOnlyWhatIsEqual) {
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 10 10]";
  const Case cases[] = {
      {"equal dictionaries over different stream bytes",
       {stream(form, "0 g 0 0 5 5 re f"), stream(form, "1 g 0 0 5 5 re f"), stream(form, "0 g 0 0 5 5 re f")},
       {4, 5, 4}},
      {"equal bytes under different dictionaries",
       {stream(form, "0 g"), stream(form + " /Matrix [2 0 0 2 0 0]", "0 g")},
       {4, 5}},
      {"a length of its own does not keep equal streams apart",
       {"<< /Length 5 0 R >>\nstream\n0 g\nendstream", "3", stream("", "0 g")},
       {4, 5, 4}},
      // 5 names what 4 names, itself: the same object again. 6 names itself.
      {"objects that refer to themselves",
       {"<< /Me 4 0 R /V 1 >>", "<< /Me 4 0 R /V 1 >>", "<< /Me 6 0 R /V 2 >>"},
       {4, 4, 6}},
      // Two rings that differ only one step round: 4 and 6 look alike, but
      // what they lead to does not.
      {"two rings that differ further round",
       {"<< /Next 5 0 R /V 1 >>", "<< /Next 4 0 R /V 2 >>", "<< /Next 7 0 R /V 1 >>", "<< /Next 6 0 R /V 3 >>"},
       {4, 5, 6, 7}},
      // The leaves merge; then 8 equals 4, while the ring stays whole.
      {"a ring over equal leaves",
       {"<< /Next 5 0 R /Leaf 6 0 R >>", "<< /Next 4 0 R /Leaf 7 0 R /Last true >>", "(leaf)", "(leaf)",
        "<< /Next 5 0 R /Leaf 7 0 R >>"},
       {4, 5, 6, 6, 4}},
      // Merges that make their holders equal in turn, over several passes.
      {"chains merge from the leaves up",
       {"(x)", "(x)", "<< /L 4 0 R >>", "<< /L 5 0 R >>", "[ 6 0 R ]", "[ 7 0 R ]"},
       {4, 4, 6, 6, 8, 8}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(merged_references(k), k.expected);
  }
}

}  // namespace
}  // namespace sheafly
